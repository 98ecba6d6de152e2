"""The C library's iconv through ctypes, for the table generator's encode direction and its
cross-check of the charmaps."""

import ctypes

_libc = ctypes.CDLL(None, use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]
_FAIL = ctypes.c_size_t(-1).value


class Converter:
    """One iconv descriptor; convert() returns the whole output or None when the input is
    not converted completely."""

    def __init__(self, to_code, from_code):
        self.cd = _libc.iconv_open(to_code.encode(), from_code.encode())
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            raise OSError("iconv cannot convert %s to %s" % (from_code, to_code))
        self.buf = ctypes.create_string_buffer(64)

    def convert(self, data):
        _libc.iconv(self.cd, None, None, None, None)
        inp = ctypes.c_char_p(data)
        inl = ctypes.c_size_t(len(data))
        outp = ctypes.cast(self.buf, ctypes.c_char_p)
        outl = ctypes.c_size_t(64)
        r = _libc.iconv(self.cd, ctypes.byref(inp), ctypes.byref(inl), ctypes.byref(outp), ctypes.byref(outl))
        if r == _FAIL or inl.value != 0:
            return None
        # Flush what a stateful converter holds back (a base letter waiting for a mark).
        if _libc.iconv(self.cd, None, None, ctypes.byref(outp), ctypes.byref(outl)) == _FAIL:
            return None
        return self.buf.raw[:64 - outl.value]


def decoder(name):
    """Function bytes -> list of UTF-16 units (or None)."""
    conv = Converter("UTF-16LE", name)

    def run(seq):
        out = conv.convert(seq)
        if out is None or len(out) == 0:
            return None
        return [int.from_bytes(out[i:i + 2], "little") for i in range(0, len(out), 2)]
    return run


def encoder(name):
    """Function code point -> bytes (or None); stateful output is returned as produced."""
    conv = Converter(name, "UTF-16LE")

    def run(cp):
        return conv.convert(cp.to_bytes(2, "little"))
    return run
