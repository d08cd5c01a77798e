#!/usr/bin/env python3
"""Prints what a workbook holds, one fact a line, for the export's tests (standard library only).

  prop <name>=<text>                 title, subject, creator of docProps/core.xml
  col <first>-<last> <width>         column widths of the first worksheet
  cell <ref> <type> <bold> <format>|<value>
      type: s (text), n (number), b (boolean), blank; bold: 0 or 1;
      format: the cell's number format code ("" for General)
"""
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "dc": "http://purl.org/dc/elements/1.1/",
    "cp": "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
}
BUILTIN = {0: "", 49: "@", 14: "mm-dd-yy", 22: "m/d/yy h:mm"}


def main(path):
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    core = ET.fromstring(z.read("docProps/core.xml"))
    for tag in ("dc:title", "dc:subject", "dc:creator"):
        e = core.find(tag, NS)
        print("prop %s=%s" % (tag.split(":")[1], e.text if e is not None and e.text else ""))

    strings = []
    if "xl/sharedStrings.xml" in names:
        for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS):
            strings.append("".join(t.text or "" for t in si.iter("{%s}t" % NS["m"])))

    styles = ET.fromstring(z.read("xl/styles.xml"))
    codes = dict(BUILTIN)
    for nf in styles.findall("m:numFmts/m:numFmt", NS):
        codes[int(nf.get("numFmtId"))] = nf.get("formatCode")
    bold_fonts = [f.find("m:b", NS) is not None for f in styles.findall("m:fonts/m:font", NS)]
    xfs = []
    for xf in styles.findall("m:cellXfs/m:xf", NS):
        num = int(xf.get("numFmtId", "0"))
        xfs.append((bold_fonts[int(xf.get("fontId", "0"))], codes.get(num, "builtin:%d" % num)))

    sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    for col in sheet.findall("m:cols/m:col", NS):
        print("col %s-%s %s" % (col.get("min"), col.get("max"), col.get("width")))
    for c in sheet.iter("{%s}c" % NS["m"]):
        bold, code = xfs[int(c.get("s", "0"))]
        v = c.find("m:v", NS)
        t = c.get("t", "n")
        if t == "s":
            kind, value = "s", strings[int(v.text)]
        elif t == "inlineStr":
            kind, value = "s", "".join(x.text or "" for x in c.iter("{%s}t" % NS["m"]))
        elif v is None:
            kind, value = "blank", ""
        else:
            kind, value = t, v.text
        print("cell %s %s %d %s|%s" % (c.get("r"), kind, 1 if bold else 0, code, value))


if __name__ == "__main__":
    main(sys.argv[1])
