"""Replays each form post of a HAR file the way httpsnippet does and checks
that it sends the same fields: check_har_params.py FILE.

A form post (application/x-www-form-urlencoded) must carry params beside its
text; the body built from the params alone (urlencode, as httpsnippet's
replay builds it) must hold the same fields as the text. Prints each entry's
fields as JSON, one list per form post, and ends with status 1 on any
mismatch."""
import json
import sys
from urllib.parse import parse_qsl, urlencode

with open(sys.argv[1], encoding="utf-8") as f:
    har = json.load(f)
forms = []
failed = False
for number, entry in enumerate(har["log"]["entries"]):
    post = entry["request"].get("postData")
    if not post or post.get("mimeType", "").split(";")[0].strip().lower() != "application/x-www-form-urlencoded":
        continue
    params = [(p["name"], p.get("value", "")) for p in post.get("params", [])]
    replayed = urlencode(params)
    sent = parse_qsl(post.get("text", ""), keep_blank_values=True)
    if "params" not in post:
        print(f"entry {number}: a form post without params", file=sys.stderr)
        failed = True
    elif sent != params or parse_qsl(replayed, keep_blank_values=True) != params:
        print(f"entry {number}: the text holds {sent}, a replay sends {replayed!r}", file=sys.stderr)
        failed = True
    forms.append(params)
print(json.dumps(forms))
sys.exit(1 if failed else 0)
