#!/usr/bin/python3
"""The rooms of src/ and the one direction their includes may run.

Each folder under src/ is a room; a file may include its own room's headers
and those of the rooms below it in LAYERS, never one above. A source file
stays under MAX_LINES lines. Prints every breach and exits 1 on any.
"""
import pathlib
import re
import sys

# Top to bottom: a room may include only rooms to its right.
LAYERS = ["app", "run", "report", "probes", "api", "results", "config", "log", "os", "net", "util"]
MAX_LINES = 700

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def breaches(src: pathlib.Path):
    rank = {room: i for i, room in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(src)
        room = rel.parts[0] if len(rel.parts) > 1 else None
        if room not in rank:
            yield f"{rel}: not in a room ({', '.join(LAYERS)})"
            continue
        text = path.read_text(encoding="utf-8")
        lines = text.count("\n")
        if lines > MAX_LINES:
            yield f"{rel}: {lines} lines (at most {MAX_LINES})"
        for target in INCLUDE.findall(text):
            if target not in rank:
                yield f"{rel}: includes from {target}/, which is not a room"
            elif rank[target] < rank[room]:
                yield f"{rel}: {room}/ includes from {target}/, a room above it"


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    found = list(breaches(src))
    for line in found:
        print(line)
    if not found:
        print(f"rooms: every include in {src} runs down ({' > '.join(LAYERS)})")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
