"""Content hashes as a Python caller computes, parses and verifies them; the blake3 package is the oracle."""

import array

import blake3
import pytest

# The input lengths of the official BLAKE3 test vectors.
VECTOR_LENGTHS = [0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 8193, 16384, 31744,
                  102400]


def pattern(n):
    return bytes(i % 251 for i in range(n))


def oracle(data):
    return "blake3:" + blake3.blake3(bytes(data)).hexdigest()


@pytest.mark.parametrize("n", VECTOR_LENGTHS)
def test_agrees_with_blake3_in_every_data_form(native, n):
    data = pattern(n)
    want = oracle(data)
    forms = [data, bytearray(data), memoryview(data), list(data), tuple(data),
             array.array("B", data), memoryview(bytearray(data))]
    for form in forms:
        assert native.content_hash_from_bytes(form) == want, type(form)
        assert native.content_hash_verify(want, form) is True
    assert native.content_hash_from_string(data.decode("latin-1")) == oracle(data.decode("latin-1").encode())


def test_views_that_are_not_plain_bytes_read_like_sequences(native):
    data = pattern(300)
    # non-contiguous: every second byte
    assert native.content_hash_from_bytes(memoryview(data)[::2]) == oracle(data[::2])
    # a view of wider items iterates their integer values, not the raw bytes
    wide = memoryview(bytes([1, 0, 2, 0])).cast("H")
    assert native.content_hash_from_bytes(wide) == oracle([1, 2])
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        native.content_hash_from_bytes(memoryview(bytes([0, 1])).cast("H"))
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        native.content_hash_from_bytes(array.array("b", [-1]))


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_sequences_of_integers(native):
    assert native.content_hash_from_bytes([Index(97), True, 0]) == oracle(b"a\x01\x00")
    assert native.content_hash_from_bytes(range(256)) == oracle(bytes(range(256)))
    assert native.content_hash_from_bytes(b"") == native.content_hash_from_bytes([]) \
        == native.content_hash_from_bytes(bytearray()) == native.content_hash_from_string("") == oracle(b"")


@pytest.mark.parametrize("data, exc, message", [
    ("ab", TypeError, r"^argument 'data': .*str"),
    ({1: 2}, TypeError, r"^argument 'data': 'dict' object cannot be converted to 'Sequence'$"),
    ({1}, TypeError, r"^argument 'data': 'set' object cannot be converted to 'Sequence'$"),
    (5, TypeError, r"^argument 'data': 'int' object cannot be converted to 'Sequence'$"),
    (None, TypeError, r"^argument 'data': 'NoneType' object cannot be converted to 'Sequence'$"),
    ([1.0], TypeError, r"^argument 'data': 'float' object cannot be interpreted as an integer$"),
    ([256], OverflowError, r"^out of range integral type conversion attempted$"),
    ([0, -1], OverflowError, r"^out of range integral type conversion attempted$"),
    ([Index(300)], OverflowError, r"^out of range integral type conversion attempted$"),
    ([2 ** 64], OverflowError, r"int too (big|large)"),
])
def test_data_refusals(native, data, exc, message):
    with pytest.raises(exc, match=message) as info:
        native.content_hash_from_bytes(data)
    assert type(info.value) is exc
    with pytest.raises(exc, match=message):
        native.content_hash_verify(oracle(b""), data)


D64 = "a" * 64


@pytest.mark.parametrize("text, message", [
    ("", "content hash must start with 'blake3:', got ''"),
    ("BLAKE3:" + D64, f"content hash must start with 'blake3:', got 'BLAKE3:{D64}'"),
    (" blake3:" + D64, f"content hash must start with 'blake3:', got ' blake3:{D64}'"),
    ("x\x00y", "content hash must start with 'blake3:', got 'x\x00y'"),
    ("blake3:", "BLAKE3 hex digest must be 64 chars, got 0"),
    ("blake3:" + D64[1:], "BLAKE3 hex digest must be 64 chars, got 63"),
    ("blake3:" + D64 + "\n", "BLAKE3 hex digest must be 64 chars, got 65"),
    ("blake3:" + D64[1:] + "é", "BLAKE3 hex digest must be 64 chars, got 65"),
    ("blake3:" + D64[2:] + "é", "invalid hex in content hash: Invalid character 'Ã' at position 62"),
    ("blake3:aaaaag" + D64[6:], "invalid hex in content hash: Invalid character 'g' at position 5"),
    ("blake3:\x00" + D64[1:], "invalid hex in content hash: Invalid character '\\0' at position 0"),
])
def test_parse_messages(native, text, message):
    for call in (native.content_hash_parse, native.content_hash_hex_digest,
                 lambda s: native.content_hash_verify(s, b"")):
        with pytest.raises(ValueError) as info:
            call(text)
        assert str(info.value) == message


def test_parse_keeps_the_text_and_verify_is_case_sensitive(native):
    lower = native.content_hash_from_bytes(b"data")
    upper = "blake3:" + lower[7:].upper()
    assert native.content_hash_parse(upper) == upper
    assert native.content_hash_hex_digest(upper) == lower[7:].upper()
    assert native.content_hash_hex_digest(lower) == lower[7:]
    assert native.content_hash_verify(lower, b"data") is True
    assert native.content_hash_verify(upper, b"data") is False
    assert native.content_hash_verify(lower, b"date") is False
    assert native.content_hash_verify(hash_str=lower, data=list(b"data")) is True


def test_text_is_hashed_as_utf8(native):
    text = "ünïcødé \U0001F600\x00"
    assert native.content_hash_from_string(text) == oracle(text.encode())
    assert native.content_hash_from_string(s=text) == native.content_hash_from_bytes(text.encode())
