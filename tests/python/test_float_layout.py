"""Floating-point numbers as the module writes them, around the two places where the layout changes
between the plain form and the exponent form (1e-5 and 1e16): whatever the spelling read, the text
written is the shortest digits of the double laid out by the rule. Python's repr gives the digits."""

import json
import math
import re
from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

EMPTY_SCHEMA = '{"schema":{"version":"1","properties":{}}}'


def laid_out(x, plus=True):
    """The rule: value 0.d1...dn times ten to the p; plain for -5 < p <= 16, else the exponent form
    (with "+" before a non-negative exponent in JSON, without in YAML)."""
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    t = Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, t.digits))
    n, p = len(digits), len(t.digits) + t.exponent
    if 0 < p <= 16:
        body = digits + "0" * (p - n) + ".0" if n <= p else digits[:p] + "." + digits[p:]
    elif -5 < p <= 0:
        body = "0." + "0" * -p + digits
    else:
        e = p - 1
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + ("-" if e < 0 else "+" if plus else "")
        body += str(abs(e))
    return sign + body


def spellings(x):
    """Ways a JSON text may write the double x (every one a float token, none an integer)."""
    r = repr(x)
    plain = format(Decimal(r), "f")
    if "." not in plain:
        plain += ".0"
    full = "%.17g" % x
    if "e" not in full and "." not in full:
        full += ".0"
    mantissa, _, exp = ("%.16e" % x).partition("e")
    longer = [("-" if x < 0 else "") + t for t in LONGER.get(abs(x), [])]
    return sorted({*longer, r, laid_out(x), plain, plain + "000", full, "%.20e" % x, f"{mantissa}e{int(exp):+04d}",
                   f"{mantissa}E{int(exp)}"})


# Spellings with more digits than the double's shortest form, which read as it all the same.
LONGER = {1e16: ["9999999999999999.0", "10000000000000000.4"], 9999999999999998.0: ["9999999999999998.4"],
          1e15: ["999999999999999.99", "1000000000000000.01"], 1e-5: ["0.000010000000000000001"]}


def neighbours(anchor, steps=3):
    """The double itself and the few on either side of it."""
    out = [anchor]
    for direction in (math.inf, -math.inf):
        x = anchor
        for _ in range(steps):
            x = math.nextafter(x, direction)
            out.append(x)
    return out


DOUBLES = sorted({s * v for s in (1, -1) for v in (
    *neighbours(1e-5), *neighbours(1e16), 9.99e-6, 1.01e-5, 9.9e15, 1.1e16, 1e-4, 1e15, 1e-6, 1e17,
    9999999999999998.0, 1234567890123456.8, 12345678901234568.0, 0.000012345678901234567, 0.0000099999999999999991,
    1.5e-5, 5e-6, 0.00001234, 9007199254740993.0 * 2,
)})


def manifest_json(value_text):
    return ('{"id":"kiv://r/t/i","name":"n","entity_type":"t","properties":{"x":' + value_text +
            ',"y":[ ' + value_text + ' ]}}')


def written_by_the_module(native, token):
    """The texts written for one JSON token, by the ways a number reaches the module's output."""
    out = {}
    m = re.search(r'"properties":\{"x":(.*?),"y":\[(.*?)\]\}', native.manifest_bump_version(manifest_json(token)))
    out["manifest property"], out["manifest list item"] = m.group(1), m.group(2)
    merged = native.merge_merge(EMPTY_SCHEMA, '{"x":0}', '{"x":' + token + '}', '{"x":0}')
    out["merge result"] = re.fullmatch(r'\{"Merged":\{"x":(.*)\}\}', merged).group(1)
    kept = native.merge_merge(EMPTY_SCHEMA, '{"x": ' + token + '}', '{"x":' + token + '}', '{"x":' + token + '}')
    out["merge result, unchanged"] = re.fullmatch(r'\{"Merged":\{"x":(.*)\}\}', kept).group(1)
    diff = native.merge_diff(EMPTY_SCHEMA, '{"x":' + token + '}', '{}')
    out["diff"] = re.search(r'"old_value":(.*?)\}', diff).group(1)
    yaml_in = "id: kiv://r/t/i\nname: n\nentity_type: t\nproperties:\n  x: " + token + "\n  y: [" + token + "]\n"
    m = re.search(r'"properties":\{"x":(.*?),"y":\[(.*?)\]\}', native.parse_manifest(yaml_in))
    out["manifest read from YAML"], out["manifest list item read from YAML"] = m.group(1), m.group(2)
    return out


def yaml_written(native, token):
    text = native.manifest_to_yaml(manifest_json(token))
    return re.search(r"\n  x: (.*)\n", text).group(1)


@pytest.mark.parametrize("x", DOUBLES, ids=repr)
def test_every_spelling_is_written_in_the_layout(native, x):
    want = laid_out(x)
    assert json.loads(want) == x
    for token in spellings(x):
        assert float(token) == x, token
        for way, got in written_by_the_module(native, token).items():
            assert got == want, (token, way)
        assert yaml_written(native, token) == laid_out(x, plus=False), token


@settings(max_examples=150, deadline=None)
@given(x=st.one_of(st.floats(min_value=1e-6, max_value=1e-4), st.floats(min_value=1e15, max_value=1e17)),
       negative=st.booleans(), pick=st.integers(min_value=0))
def test_generated_doubles_near_the_switches(native, x, negative, pick):
    x = -x if negative else x
    forms = spellings(x)
    token = forms[pick % len(forms)]
    for way, got in written_by_the_module(native, token).items():
        assert got == laid_out(x), (token, way)
