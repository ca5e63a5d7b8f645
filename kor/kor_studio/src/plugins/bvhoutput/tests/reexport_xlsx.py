# Reads workbooks with openpyxl (read-only) and reports, per file, the title
# row and the data rows of the named sheets; KORX files as korx_etree.py
# reads them.
# Run as: python3 reexport_xlsx.py OUT.json SHEET[,SHEET...] FILE...
# OUT.json: {path: {"sheets": {title: [[cell, ...], ...]}} or {"error": text}}.
import json
import os
import sys
import traceback

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from korx_etree import read_korx  # noqa: E402

out_path, names, files = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
report = {}
for path in files:
    try:
        if path.endswith(".korx"):
            report[path] = read_korx(path)
            continue
        wb = openpyxl.load_workbook(path, read_only=True)
        sheets = {}
        for ws in wb.worksheets:
            if ws.title in names:
                sheets[ws.title] = [list(r) for r in ws.iter_rows(values_only=True)]
        report[path] = {"sheets": sheets}
    except Exception:
        report[path] = {"error": traceback.format_exc()}
with open(out_path, "w") as f:
    json.dump(report, f)
