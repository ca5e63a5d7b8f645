#!/usr/bin/env python3
"""Reads the rows of xlsx worksheets twice with openpyxl: streaming
(read_only=True, which trusts each sheet's declared dimension) and whole.

Usage: sheet_rows.py FILE [SHEET...]
Prints one JSON object: sheet title -> {"dimension": the declared range,
"streamed": rows read in read-only mode, "whole": rows of the loaded
workbook}, each row a list of cell values. Without sheet names every sheet
is read. Beside the sheets, "strings" holds the shared-string table read
from the package part and decoded by the _xHHHH_ rule of the file format
(openpyxl's own decoder), as spreadsheet applications show the texts. Exits with 77 when openpyxl is missing, 1 when the file cannot be
read.
"""
import datetime
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

try:
    import openpyxl
    from openpyxl.utils.escape import unescape
except ImportError:
    print("openpyxl is not installed", file=sys.stderr)
    sys.exit(77)


def value(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return v.isoformat()
    return v


def rows(ws):
    return [[value(c) for c in r] for r in ws.iter_rows(values_only=True)]


def main():
    path = sys.argv[1]
    wanted = sys.argv[2:]
    out = {}
    try:
        streamed = openpyxl.load_workbook(path, read_only=True)
        whole = openpyxl.load_workbook(path)
        for title in streamed.sheetnames:
            if wanted and title not in wanted:
                continue
            ws = streamed[title]
            out[title] = {"dimension": ws.calculate_dimension(), "streamed": rows(ws), "whole": rows(whole[title])}
        streamed.close()
        main_ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        with zipfile.ZipFile(path) as z:
            sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
        out["strings"] = ["".join(unescape(t.text or "") for t in si.iter(main_ns + "t")) for si in sst]
    except Exception as e:
        print("%s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
