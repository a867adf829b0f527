#!/usr/bin/env python3
"""Writes the import fixtures from the formats' public descriptions. Run from this folder."""
import struct

def shorthand(records, stray=b"", drop_last_pad=False):
    out = bytearray(b"SHORTHAND DICTIONARY".ljust(216, b"\0"))
    for i, (abbr, desc, repl) in enumerate(records):
        out += bytes([len(abbr)]) + abbr + bytes([len(desc)]) + desc
        out += struct.pack("<I", len(repl)) + repl
        if not (drop_last_pad and i == len(records) - 1):
            out += b"\0\0\0\0"
    return bytes(out + stray)

HEADER = (b'"ActivatedMenu","ActivatedShortcut","ActivationText","ShortcutCode",'
          b'"ShortcutScancode","ShortcutCtrlOn","ShortcutShiftOn","ShortcutAltOn",'
          b'"ActionType","ActionString","DateModified"')

def suretype_row(text, kind, action, date):
    fields = [b"0", b"1", text, b"0", b"0", b"0", b"0", b"0", kind, action, date]
    return b"\r\n" + b",".join(b'"' + f + b'"' for f in fields)

def shortcut(records, version=5):
    out = bytearray(b"HTIATr" + bytes([version, 0]))
    out += b"\0" * (43 - len(out))
    for abbr, repl in records:
        out += bytes([len(abbr)]) + abbr
        if len(repl) < 255:
            out += bytes([len(repl)])
        else:
            out += b"\xff" + struct.pack("<H", len(repl))
        out += repl
    return bytes(out)

def acl(entries, count=None):
    out = bytearray(b"\0" * 12) + struct.pack("<i", len(entries) if count is None else count)
    out += b"\0" * 4
    for abbr, repl in entries:
        for s in (abbr, repl):
            u = s.encode("utf-16-le")
            out += struct.pack("<H", len(u) // 2) + u + b"\0\0"
    return bytes(out)

def write(name, data):
    with open("fixtures/" + name, "wb") as f:
        f.write(data)

write("normal.spf", shorthand([
    (b"addr", b"Address", b"12 High Street\r\nSpringfield"),
    (b"sig", b"", b"Regards,\r\nAnn{@KEY ENTER}"),
    (b"td", b"Today", b"{@LONGDATE}"),
]))
write("cp1252.spf", shorthand([(b"cafe", b"caf\xe9", b"Caf\xe9 cr\xe8me \x80 5"),
                               (b"nv", b"", b"na\xefve")], drop_last_pad=True))
write("damaged.spf", shorthand([(b"ok", b"", b"fine")])[:-6])

write("normal.csv", HEADER
      + suretype_row(b"brb", b"Text", b"be right back", b"3/14/2004 9:05:07 PM")
      + suretype_row(b"dt", b"Text", b"Today is %DATE%", b"12/1/2005 12:30:00 AM")
      + suretype_row(b"np", b"Application/File", b"C:\\Windows\\notepad.exe", b"1/2/2006")
      + suretype_row(b"web", b"Web", b"https://example.org/", b"1/2/2006 10:00:00 AM")
      + suretype_row(b"mail", b"Email", b"ann@example.org", b"1/2/2006 10:00:00 AM") + b"\r\n")
write("cp1252.csv", HEADER + suretype_row(b"cv", b"Text", b"curriculum vit\xe6 \x93quoted\x94",
                                          b"6/30/2010 11:59:59 AM"))
write("damaged.csv", HEADER + suretype_row(b"x", b"Text", b"y", b"1/1/2001")[:-20])

write("normal.texter", b"Texter export\r\nty\r\nthank you\r\nsig\r\nAnn%bundlebreakAcme\r\n"
      b"Triggers\r\nignored\r\n")
write("cp1252.texter", b"Texter\r\ncv\r\nr\xe9sum\xe9\r\n")
write("damaged.texter", b"Texter\r\nlonely\r\n")

write("normal.sc", shortcut([
    (b"hi", bytes([2, ord("H"), ord("I"), 32, ord("T"), ord("H"), ord("E"), ord("R"), ord("E"),
                   2, ord("1")])),
    (b"cc", bytes([3, ord("C"), 13, 2, 112])),
    (b"long", bytes([ord("A")]) * 300),
]))
write("cp1252.sc", shortcut([(b"caf\xe9", bytes([ord("C"), ord("A"), ord("F"), 0xE9]))]))
write("damaged.sc", shortcut([(b"ab", b"XYZ")])[:-1])

write("MSO1033.acl", acl([("teh", "the"), ("adn", "and"), ("(c)", "\u00a9")]))
write("MSO1036.acl", acl([("cafe", "caf\u00e9"), ("oeuvre", "\u0153uvre")]))
write("MSO9999.acl", acl([("one", "1"), ("two", "2")])[:-8])

write("normal.txt", b"btw\tby the way\r\nomw|otw\ton my way\r\nnotab\r\n"
      b"addr\t\"1 Main St\nSpringfield \"\"Home\"\"\"\r\n")
write("cp1252.txt", b"cafe\tcaf\xe9\r\n")
write("damaged.txt", b"\t\t\t\r\n\r\n")
