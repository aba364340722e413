"""Reads a CSV file with Python's csv module and prints its rows as JSON:
read_csv.py FILE [DELIMITER]."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    delimiter = sys.argv[2] if len(sys.argv) > 2 else ","
    print(json.dumps(list(csv.reader(f, delimiter=delimiter))))
