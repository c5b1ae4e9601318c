#!/bin/sh
# Every relative link and image of the project's Markdown pages names a file that exists, seen
# from the page's own folder as a reader's viewer resolves it.
# Usage: doc_links_test.sh SOURCE_DIR
set -eu
cd "$1"
broken=$(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build/*')
python3 - $broken <<'PY'
import os, re, sys
bad = []
for page in sys.argv[1:]:
    text = open(page, encoding="utf-8").read()
    # Code blocks and inline code hold examples, not links.
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    for line in text.split("\n"):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
            if not os.path.exists(path):
                bad.append(f"{page}: {target} (no {path})")
if bad:
    print("doc_links_test: links to nothing:\n  " + "\n  ".join(bad), file=sys.stderr)
    sys.exit(1)
PY
