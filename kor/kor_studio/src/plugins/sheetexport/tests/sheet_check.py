#!/usr/bin/env python3
"""Independent reader of xlsx workbooks for the tests (openpyxl and zipfile).

Usage: sheet_check.py [--rows N] FILE...
Prints one JSON object: file name -> summary with the sheet names in order,
the General Information cells, the hidden column ranges and the dimensions of
every sheet, the shared-string counts, the workbook relationships, the sheet
count and titles of the extended properties, the core properties' times, the
entry names in archive order and,
with --rows, the values of the first N rows of every sheet. Exits with 77
when openpyxl is missing, 1 when a file cannot be read.
"""
import datetime
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

try:
    import openpyxl
except ImportError:
    print("openpyxl is not installed", file=sys.stderr)
    sys.exit(77)

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
VT = "{http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes}"
EXT = "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}"
DCTERMS = "{http://purl.org/dc/terms/}"


def value(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return v.isoformat()
    return v


def summary(path, rows):
    out = {}
    with zipfile.ZipFile(path) as z:
        out["entries"] = [i.filename for i in z.infolist()]
        sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
        out["sst"] = [int(sst.get("count")), int(sst.get("uniqueCount")), len(sst.findall(MAIN + "si"))]
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        out["rels"] = [[r.get("Id"), r.get("Type").rsplit("/", 1)[-1], r.get("Target")] for r in rels]
        app = ET.fromstring(z.read("docProps/app.xml"))
        out["appCount"] = [e.text for e in app.iter(VT + "i4")] + [v.get("size") for v in app.iter(VT + "vector")]
        out["appTitles"] = [e.text for e in app.find(EXT + "TitlesOfParts").iter(VT + "lpstr")]
        core = ET.fromstring(z.read("docProps/core.xml"))
        out["core"] = [core.find(DCTERMS + "created").text, core.find(DCTERMS + "modified").text]
    wb = openpyxl.load_workbook(path)
    out["sheets"] = wb.sheetnames
    gi = wb["General Information"]
    out["general"] = [[value(c.value) for c in r] for r in gi.iter_rows(min_row=1, max_row=6, max_col=2)]
    out["dateFormat"] = gi["B4"].number_format
    out["dateIsDate"] = gi["B4"].is_date
    out["hidden"] = {}
    out["dims"] = {}
    out["rows"] = {}
    for ws in wb.worksheets:
        hidden = []
        for key, dim in ws.column_dimensions.items():
            if dim.hidden:
                hidden.append([dim.min, dim.max])
        out["hidden"][ws.title] = sorted(hidden)
        out["dims"][ws.title] = [ws.max_row, ws.max_column]
        if rows > 0:
            out["rows"][ws.title] = [[value(c) for c in r] for r in ws.iter_rows(min_row=1, max_row=min(rows, ws.max_row),
                                                                               values_only=True)]
    return out


def main():
    args = sys.argv[1:]
    rows = 0
    if args[:1] == ["--rows"]:
        rows = int(args[1])
        args = args[2:]
    result = {}
    status = 0
    for path in args:
        try:
            result[path] = summary(path, rows)
        except Exception as e:  # report and go on with the next file
            result[path] = {"error": "%s: %s" % (type(e).__name__, e)}
            status = 1
    json.dump(result, sys.stdout)
    return status


if __name__ == "__main__":
    sys.exit(main())
