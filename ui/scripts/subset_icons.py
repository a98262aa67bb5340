"""Cuts the icon font down to the given ligatures, pinned to one static style.

usage: subset_icons.py FONT OUT NAME...
"""
import io
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

BASE_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"


def ligature_glyphs(font, wanted):
    """Maps each wanted ligature name to the glyph its ligature rule makes."""
    char_of = {glyph: chr(code) for code, glyph in font.getBestCmap().items()}
    found = {}
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if sub.LookupType == 7:  # extension: the real table is inside
                sub = sub.ExtSubTable
            if getattr(sub, "LookupType", None) != 4:
                continue
            for first, ligatures in sub.ligatures.items():
                for lig in ligatures:
                    parts = [first, *lig.Component]
                    if not all(p in char_of for p in parts):
                        continue
                    name = "".join(char_of[p] for p in parts)
                    if name in wanted and name not in found:
                        found[name] = lig.LigGlyph
    return found


def main():
    source, target, *names = sys.argv[1:]
    wanted = set(names)
    font = TTFont(source)
    glyphs = ligature_glyphs(font, wanted)
    missing = sorted(wanted - glyphs.keys())
    if missing:
        sys.exit("icon font has no ligature for: " + ", ".join(missing))

    options = subset.Options()
    options.layout_closure = False
    options.layout_features = ["*"]
    options.flavor = None
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(set(glyphs.values())), unicodes=[ord(c) for c in BASE_CHARS])
    subsetter.subset(font)

    static = instancer.instantiateVariableFont(font, {"FILL": 0, "wght": 400, "GRAD": 0, "opsz": 24})
    static.flavor = "woff2"
    buffer = io.BytesIO()
    static.save(buffer)
    buffer.seek(0)
    lost = sorted(wanted - ligature_glyphs(TTFont(buffer), wanted).keys())
    if lost:
        sys.exit("icon font subset lost the ligature of: " + ", ".join(lost))
    with open(target, "wb") as out:
        out.write(buffer.getvalue())


if __name__ == "__main__":
    main()
