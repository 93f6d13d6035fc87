#!/usr/bin/env python3
"""Writes the hostile HTML inputs of the engine's regression tests into a folder.

Usage: gen_hostile.py OUT_DIR [--png]   (--png also writes the 16384x16384 PNG)
"""
import os
import struct
import sys
import zlib


def nested(n, tag="div"):
    return "<!DOCTYPE html><html><body>" + f"<{tag}>" * n + "deep" + f"</{tag}>" * n + "</body></html>"


def selector_mail():
    # 20 descendant steps that can never match (no <x>) over 40 nested divs:
    # a backtracking matcher tries every way to place the steps on the ancestors.
    style = "x " + " ".join(["div"] * 20) + "{color:red}"
    return ("<html><head><style>" + style + "</style></head><body>"
            + "<div>" * 40 + "text" + "</div>" * 40 + "</body></html>")


def chain_mail(selector, depth=300, siblings=0):
    body = ""
    for _ in range(depth):
        body += "<div><p>a</p>" + "<span>s</span>" * siblings
    body += "deep" + "</div>" * depth
    return ("<html><head><style>" + selector + "{color:red}</style></head><body>"
            + body + "</body></html>")


def table(rows, cols):
    row = "<tr>" + "<td>1</td>" * cols + "</tr>"
    return "<html><body><table>" + row * rows + "</table></body></html>"


def png(width, height):
    raw_row = b"\x00" + b"\x80" * (width * 3)
    comp = zlib.compressobj(9)
    idat = b"".join(comp.compress(raw_row) for _ in range(height)) + comp.flush()

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


CASES = {
    "nested_25000.html": lambda: nested(25000),
    "nested_200000.html": lambda: nested(200000),
    "nested_spans_200000.html": lambda: nested(200000, "span"),
    "selector_mail.html": selector_mail,
    "nth_child_chain.html": lambda: chain_mail(" ".join(["div:nth-child(1)"] * 30) + " p:nth-last-child(2)"),
    "sibling_chain.html": lambda: chain_mail(" ~ ".join(["span"] * 20) + " ~ x", depth=200, siblings=50),
    "has_chain.html": lambda: chain_mail("div:has(" + " ".join(["div"] * 20) + " x)"),
    "not_is_chain.html": lambda: chain_mail(":not(:is(" + " ".join(["div"] * 20) + " x)) p"),
    "table_1000x1000.html": lambda: table(1000, 1000),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in CASES.items():
        with open(os.path.join(out, name), "w", encoding="ascii") as f:
            f.write(make())
    if "--png" in sys.argv:
        with open(os.path.join(out, "huge_16384.png"), "wb") as f:
            f.write(png(16384, 16384))


if __name__ == "__main__":
    main()
