#!/usr/bin/env python3
"""Writes format_cases.inc: guest printf formats, their arguments and the text
they must produce. The expected text comes from Python's % operator, an
independent formatter: this script reads each C directive itself, turns it
into the Python directive of the same meaning (length modifiers dropped, no
narrowing, unsigned values as Python ints, n dropped with its argument, a
negative * precision as none) and lets % do the formatting. Text the guest
engine copies as it stands (unknown conversions, a format ending inside a
directive) is copied here too.

Run once from this folder:  python3 gen_format_cases.py > format_cases.inc
"""
import re
import struct
import sys

# Argument kinds as the C++ table names them.
# i32/u32: one 32-bit slot; i64/u64: an even-aligned pair; f64: a double in a
# pair; str: a guest string (its address in one slot); null: address 0; chr: a
# 32-bit value for %c; star: a 32-bit width or precision; n: a slot for %n.

LONG = "L" * 40 + "x" * 600  # longer than the engine's 512-byte string limit

CASES = [
    # (C format, first slot, [(kind, value), ...])
    ("plain text, no directives", 1, []),
    ("%%d %% literal", 1, []),
    ("%d|%i|%u", 1, [("i32", -1), ("i32", 0x7FFFFFFF), ("u32", 0xFFFFFFFF)]),
    ("%x %X %o", 1, [("u32", 0xDEADBEEF), ("u32", 0xABCDEF), ("u32", 8)]),
    # Python spells the alternate octal form "0o", C "0": only the hexadecimal forms here.
    ("%#x %#X %#.3x", 1, [("u32", 255), ("u32", 255), ("u32", 10)]),
    ("[%5d] [%-5d] [%05d] [%+d] [% d]", 1,
     [("i32", 42), ("i32", 42), ("i32", -42), ("i32", 7), ("i32", 7)]),
    ("[%-+8d] [%+ d] [% 05d]", 1, [("i32", 3), ("i32", 4), ("i32", -5)]),
    ("[%.3d] [%8.3d] [%-8.3x]", 1, [("i32", 5), ("i32", -5), ("u32", 0xA)]),
    # 64-bit values take an even slot pair: a1 is skipped after a format in a0.
    ("%llx", 1, [("u64", 0x0123456789ABCDEF)]),
    ("%lld %llu", 1, [("i64", -1), ("u64", 0xFFFFFFFFFFFFFFFF)]),
    ("%d %lld %d", 1, [("i32", 1), ("i64", -9000000000), ("i32", 2)]),
    ("%jd %ju", 2, [("i64", 1 << 40), ("u64", 12345678901234)]),
    # No narrowing: h, hh, l, z and t change nothing.
    ("%hd %hhu %ld %zu %td", 1,
     [("u32", 0x12345678), ("u32", 0x1FF), ("i32", -7), ("u32", 0xFFFFFFFF), ("i32", -3)]),
    ("%f", 1, [("f64", 3.14159265358979)]),
    ("%f %e %g %E %G", 3, [("f64", -2.5), ("f64", 12345.678), ("f64", 0.0001), ("f64", 1e100), ("f64", 1e-10)]),
    ("%.2f|%10.3f|%-10.1f|%+.0f|%08.3f", 1,
     [("f64", 3.14159), ("f64", 2.71828), ("f64", 1.5), ("f64", 2.5), ("f64", -3.14159)]),
    ("%.10g %#g %#.3g %g", 1, [("f64", 1.0 / 3.0), ("f64", 2.0), ("f64", 100.0), ("f64", 1e20)]),
    ("%lf %Lf %F", 1, [("f64", 0.125), ("f64", -0.375), ("f64", 1.0e6)]),
    ("%f %F %e", 1, [("f64", float("inf")), ("f64", float("-inf")), ("f64", float("nan"))]),
    ("%s|%10s|%-10s|%.3s", 1, [("str", "guest"), ("str", "right"), ("str", "left"), ("str", "truncate")]),
    ("[%s] [%8s] [%-8s]", 1, [("null", 0), ("null", 0), ("null", 0)]),
    ("%s", 1, [("str", LONG)]),
    ("%c%c%c [%3c] [%-3c]", 1, [("chr", 0x41), ("chr", 0x142), ("chr", 0x7A), ("chr", 0x21), ("chr", 0x3F)]),
    ("a%cb", 1, [("chr", 256)]),
    # * widths and precisions.
    ("[%*d] [%*d] [%-*d]", 1, [("star", 6), ("i32", 1), ("star", -5), ("i32", 2), ("star", 4), ("i32", 3)]),
    ("[%.*f] [%.*f] [%*.*f]", 1,
     [("star", 2), ("f64", 3.14159), ("star", -1), ("f64", 3.14159), ("star", 10), ("star", 3), ("f64", 2.5)]),
    ("[%.*s] [%*s]", 2, [("star", 2), ("str", "abcdef"), ("star", -6), ("str", "ab")]),
    # n consumes one argument and writes nothing.
    ("one%ntwo %d", 1, [("n", 0), ("i32", 99)]),
    # Text copied as it stands.
    ("%5% %y %hlz|", 1, []),
    ("end %", 1, []),
    ("end %-08.3", 1, []),
    ("%hld", 1, []),
    # Past t3: slots from 8 up are the stack words from sp+16; a pair that
    # would start at an odd slot skips one stack word.
    ("%d %d %d %d %d %d %d %d %d %d", 1, [("i32", i * 11 - 20) for i in range(10)]),
    ("%d %d %d %d %d %d %d %d %lld %s %f", 1,
     [("i32", 1), ("i32", 2), ("i32", 3), ("i32", 4), ("i32", 5), ("i32", 6), ("i32", 7), ("i32", 8),
      ("i64", -123456789012), ("str", "stack"), ("f64", 6.25)]),
    ("%s %f %c %lld %x %s %f %u", 3,
     [("str", "mixed"), ("f64", -1.125), ("chr", 0x23), ("i64", 1 << 33), ("u32", 0xC0FFEE), ("null", 0),
      ("f64", 1e-3), ("u32", 4000000000)]),
    ("%08.3f|%-12e|%+g|%5.1s|%#010x|%-6lld|%c", 2,
     [("f64", 12.3456), ("f64", 6.02e23), ("f64", -0.5), ("str", "xyz"), ("u32", 0xBEEF), ("i64", -42),
      ("chr", 0x26)]),
]

DIRECTIVE = re.compile(r"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d*))?(hh|ll|[hljztL])?")


def expected_text(fmt, args):
    out = []
    values = list(args)
    pos = 0
    i = 0

    def take():
        nonlocal values
        kind, value = values.pop(0)
        return kind, value

    while i < len(fmt):
        ch = fmt[i]
        if ch != "%":
            out.append(ch)
            i += 1
            continue
        if fmt.startswith("%%", i):
            out.append("%")
            i += 2
            continue
        m = DIRECTIVE.match(fmt, i)
        flags, width, precision, length = m.group(1), m.group(2), m.group(3), m.group(4)
        j = m.end()
        if j >= len(fmt):
            out.append(fmt[i:])
            break
        conv = fmt[j]
        raw = fmt[i:j + 1]
        py_width = ""
        py_args = []
        if width == "*":
            _, w = take()
            py_width = str(w)  # Python left-justifies a negative width too
        elif width is not None:
            py_width = width
        py_precision = ""
        if precision is not None:
            if precision == "*":
                _, p = take()
                py_precision = "" if p < 0 else "." + str(p)
            else:
                py_precision = "." + (precision or "0")
        i = j + 1
        if conv in "diouxX":
            kind, v = take()
            py_conv = {"i": "d", "u": "d"}.get(conv, conv)
            py_args.append(v)
        elif conv == "c":
            kind, v = take()
            py_conv = "c"
            py_args.append(v & 0xFF)
        elif conv == "s":
            kind, v = take()
            py_conv = "s"
            py_args.append("(null)" if kind == "null" else v[:512])
        elif conv in "eEfFgG":
            kind, v = take()
            py_conv = conv
            py_args.append(v)
        elif conv == "n":
            take()
            continue
        else:
            out.append(raw)
            continue
        if width == "*" and py_width.startswith("-") and "-" in flags:
            py_width = py_width[1:]
        out.append(("%" + flags + py_width + py_precision + py_conv) % tuple(py_args))
    assert not values, (fmt, values)
    return "".join(out)


def c_literal(text):
    data = text.encode("latin-1")
    parts = []
    for b in data:
        c = chr(b)
        if 0x20 <= b < 0x7F and c not in "\"\\?":
            parts.append(c)
        else:
            parts.append("\\%03o" % b)
    return '"' + "".join(parts) + '"'


def c_arg(kind, value):
    if kind == "f64":
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        return "{ArgKind::F64, 0x%016Xull, nullptr}" % bits
    if kind == "str":
        return "{ArgKind::Str, 0, %s}" % c_literal(value)
    if kind in ("i32", "u32", "chr", "star", "n", "null"):
        return "{ArgKind::%s, 0x%08Xull, nullptr}" % (kind.capitalize(), value & 0xFFFFFFFF)
    return "{ArgKind::%s, 0x%016Xull, nullptr}" % (kind.capitalize(), value & 0xFFFFFFFFFFFFFFFF)


def main():
    lines = ["// Generated by gen_format_cases.py (Python's % operator is the oracle); do not edit.",
             "// {format, first slot, arguments, expected text, expected length}"]
    for fmt, first, args in CASES:
        exp = expected_text(fmt, args)
        arg_text = ", ".join(c_arg(k, v) for k, v in args)
        lines.append("{%s, %d, {%s},\n %s, %d}," % (c_literal(fmt), first, arg_text, c_literal(exp),
                                                    len(exp.encode("latin-1"))))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
