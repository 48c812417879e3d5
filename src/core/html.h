#pragma once
// The about text's tiny HTML reader: three heading levels, rules, links and
// plain text; every other tag is dropped. Internal to the About screen's
// renderer (ui/screens/about), kept GUI-free so it is tested without widgets.
#include <QList>
#include <QString>

namespace kirondo::detail {

// One parsed segment of the about text.
struct Seg {
    // "t" plain text, "h" heading, "hr" horizontal rule, "a" link.
    QString kind;
    // The segment's text, trimmed (empty for "hr"). Never decoded: entities
    // stay as written.
    QString text;
    // The link address for "a", exactly as the source spelled it (letter case
    // kept); empty when the tag has none, and for every other kind.
    QString href;

    bool operator==(const Seg &) const = default;
};

// The segments of `html` in document order. Never fails: an unterminated tag
// ends the parse, a heading or link without its closing tag reads as text.
// Linear in the length of `html`, whatever the input.
QList<Seg> parse(const QString &html);

} // namespace kirondo::detail
