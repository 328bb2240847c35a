#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks vestra-tarvio's JSON documents against its schema.

    check-schema.py [--schema SCHEMA] [--def NAME] FILE...

Each FILE holds one document, or one document a line (what --watch --json
writes); "-" reads standard input. With --def, each document must match the
schema's $defs entry NAME (such as watch_sample) in place of a whole run's
document. SCHEMA defaults to the source tree's schema/vestra-tarvio.schema.json.

Prints one line for each fault, "FILE:LINE: /PATH: MESSAGE", LINE the
document's line (1 for a whole-file document). Exits with 0 when every
document is accepted, 1 when one is refused, 2 when the check cannot run.
Needs Debian's python3-jsonschema.
"""

import argparse
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("check-schema.py: python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(2)


def documents(text):
    """The documents of a file with their line numbers: the whole text when
    it is one document, else each line that is not blank."""
    try:
        return [(1, json.loads(text))]
    except ValueError:
        pass
    docs = []
    for number, line in enumerate(text.split("\n"), 1):
        if line.strip():
            # A line that is no JSON is a fault of its own.
            try:
                docs.append((number, json.loads(line)))
            except ValueError as e:
                docs.append((number, e))
    return docs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks documents against the schema.")
    parser.add_argument("--schema",
                        default=os.path.join(here, "..", "..", "schema", "vestra-tarvio.schema.json"))
    parser.add_argument("--def", dest="definition", default="",
                        help="the $defs entry each document must match")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args()

    try:
        with open(args.schema, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print("check-schema.py: %s: %s" % (args.schema, e), file=sys.stderr)
        return 2
    if args.definition:
        if args.definition not in schema.get("$defs", {}):
            print("check-schema.py: the schema has no $defs entry %s" % args.definition,
                  file=sys.stderr)
            return 2
        schema = {"$schema": schema["$schema"], "$id": schema["$id"], "$defs": schema["$defs"],
                  "$ref": "#/$defs/" + args.definition}
    check = jsonschema.Draft202012Validator(schema)

    refused = False
    for name in args.files:
        try:
            if name == "-":
                text = sys.stdin.read()
            else:
                with open(name, encoding="utf-8") as f:
                    text = f.read()
        except (OSError, UnicodeDecodeError) as e:
            print("check-schema.py: %s: %s" % (name, e), file=sys.stderr)
            return 2
        for number, doc in documents(text):
            if isinstance(doc, ValueError):
                print("%s:%d: /: no JSON document: %s" % (name, number, doc))
                refused = True
                continue
            for e in check.iter_errors(doc):
                where = "/".join(str(p) for p in e.absolute_path)
                # One line a fault, whatever the message holds.
                message = e.message.replace("\n", " ")
                print("%s:%d: /%s: %s" % (name, number, where, message))
                refused = True
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
