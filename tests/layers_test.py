# tests/layers_test.py - every quoted include stays within its folder's layers.
#
# The allowed layers come from the table in docs/architecture.md, so the page
# and the check cannot drift apart. Folders not in the table (bench, tests)
# may include anything.
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FREE = {"bench", "tests"}  # may include any layer


def allowed_layers(page):
    text = page.read_text()
    table = text.split("<!-- layers:", 1)[1].split("<!-- end layers -->", 1)[0]
    allowed = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or cells[0] in ("folder", "") or set(cells[0]) <= {"-"}:
            continue
        allowed[cells[0]] = {c.strip() for c in cells[1].split(",") if c.strip()}
    return allowed


def crossings(root, allowed):
    found = []
    for layer in sorted(allowed):
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cc") or not path.is_file():
                continue
            for n, line in enumerate(path.read_text().splitlines(), 1):
                m = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
                if m and m[1] != layer and m[1] not in allowed[layer]:
                    found.append(f"{path.relative_to(root)}:{n}: {layer}/ may not include {m[1]}/")
    return found


def main():
    allowed = allowed_layers(ROOT / "docs" / "architecture.md")
    missing = [d for d in allowed if not (ROOT / d).is_dir()]
    unknown = sorted({u for s in allowed.values() for u in s} - set(allowed))
    problems = [f"docs/architecture.md: no folder {d}/" for d in missing]
    problems += [f"docs/architecture.md: {u} is allowed but has no row" for u in unknown]
    for d in sorted(p for p in ROOT.iterdir() if p.is_dir() and not p.name.startswith(".")):
        if d.name in allowed or d.name in FREE or d.name == "build":
            continue
        if any(f.suffix in (".h", ".cc") for f in d.rglob("*")):
            problems.append(f"{d.name}/: a folder of code with no row in docs/architecture.md")
    problems += crossings(ROOT, allowed)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
