"""How the walk-through prints: one heading style for every section, and every value after its label."""

LABEL_WIDTH = 34


def heading(title):
    print(f"\n== {title}\n")


def show(label, value):
    print(f"{label:<{LABEL_WIDTH}} {value}")


def block(label, lines):
    """A label on a line of its own, then each line indented under it."""
    print(f"{label}:")
    for line in lines:
        print(f"    {line}")
