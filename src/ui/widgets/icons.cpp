/*
 * Turns icon names into stroked drawings. A static table gives each name its shapes; these are
 * merged into one path, which is cached and handed out by reference, and painting scales that path
 * into the target box. A new icon needs both a table entry and a place in the separate name list,
 * since neither is made from the other. The path cache has no lock, so calls belong on one thread.
 */
#include "ui/widgets/icons.h"

#include "ui/widgets/svgpath.h"

#include <QHash>
#include <QPainter>

#include <map>

namespace torrelin {

namespace {

using Shapes = QList<IconShape>;

// Wraps a literal so that table rows can mix path data with circles and rectangles in one list.
// Latin-1 is enough because path data is plain ASCII.
PathShape p(const char* data) {
    return PathShape{QString::fromLatin1(data)};
}

// The data relies on shapes being stroked, not filled. The circle of radius 0.6 in wifi still
// comes out solid at the default width, as a 1.8 wide stroke covers its centre and reaches a
// radius of 1.5.
const QHash<QString, Shapes>& iconTable() {
    static const QHash<QString, Shapes> table = {
        {QStringLiteral("home"), {p("M4 10.5L12 4l8 6.5V20h-5.5v-5.5h-5V20H4z")}},
        {QStringLiteral("apps"),
         {RectShape{4, 4, 7, 7, 2}, RectShape{13, 4, 7, 7, 2}, RectShape{4, 13, 7, 7, 2},
          RectShape{13, 13, 7, 7, 2}}},
        {QStringLiteral("card"), {RectShape{2.5, 5, 19, 14, 2.5}, p("M2.5 10h19M6.5 15h4")}},
        {QStringLiteral("headset"),
         {p("M4 14v-2a8 8 0 0116 0v2"), RectShape{3, 13, 4, 7, 1.5}, RectShape{17, 13, 4, 7, 1.5}}},
        {QStringLiteral("settings"),
         {CircleShape{12, 12, 3},
          p("M19.4 15a1.7 1.7 0 00.3 1.8l.1.1a2 2 0 11-2.8 2.8l-.1-.1a1.7 1.7 0 00-1.8-.3 1.7 1.7 0 00-1 "
            "1.5V21a2 2 0 01-4 0v-.1a1.7 1.7 0 00-1.1-1.5 1.7 1.7 0 00-1.8.3l-.1.1a2 2 0 "
            "11-2.8-2.8l.1-.1a1.7 "
            "1.7 0 00.3-1.8 1.7 1.7 0 00-1.5-1H3a2 2 0 010-4h.1a1.7 1.7 0 001.5-1.1 1.7 1.7 0 "
            "00-.3-1.8l-.1-.1a2 "
            "2 0 112.8-2.8l.1.1a1.7 1.7 0 001.8.3H9a1.7 1.7 0 001-1.5V3a2 2 0 014 0v.1a1.7 1.7 0 001 1.5 1.7 "
            "1.7 "
            "0 001.8-.3l.1-.1a2 2 0 112.8 2.8l-.1.1a1.7 1.7 0 00-.3 1.8V9a1.7 1.7 0 001.5 1H21a2 2 0 010 "
            "4h-.1a1.7 1.7 0 00-1.5 1z")}},
        {QStringLiteral("zap"), {p("M13 2L4 14h7l-1 8 9-12h-7z")}},
        {QStringLiteral("power"), {p("M12 3v8"), p("M6.4 6.9a8 8 0 1011.2 0")}},
        {QStringLiteral("pulse"), {p("M3 12h4l2.5-6 4 12 2.5-6H21")}},
        {QStringLiteral("x"), {p("M6 6l12 12M18 6L6 18")}},
        {QStringLiteral("back"), {p("M15 5l-7 7 7 7")}},
        {QStringLiteral("chev"), {p("M9 5l7 7-7 7")}},
        {QStringLiteral("plus"), {p("M12 5v14M5 12h14")}},
        {QStringLiteral("minus"), {p("M6 12h12")}},
        {QStringLiteral("link"),
         {p("M10 14a4.5 4.5 0 006.4 0l3-3a4.5 4.5 0 00-6.4-6.4l-1 1"),
          p("M14 10a4.5 4.5 0 00-6.4 0l-3 3a4.5 4.5 0 006.4 6.4l1-1")}},
        {QStringLiteral("info"), {CircleShape{12, 12, 9}, p("M12 11v5M12 8h.01")}},
        {QStringLiteral("alert"), {CircleShape{12, 12, 9}, p("M12 7.5v5.5M12 16.5h.01")}},
        {QStringLiteral("check"), {p("M5 12.5l4.2 4.2L19 7")}},
        {QStringLiteral("copy"),
         {RectShape{8.5, 8.5, 12, 12, 2.5},
          p("M15.5 8.5V6a2.5 2.5 0 00-2.5-2.5H6A2.5 2.5 0 003.5 6v7A2.5 2.5 0 006 15.5h2.5")}},
        {QStringLiteral("down"), {p("M12 4v12M6.5 10.5L12 16l5.5-5.5M5 20h14")}},
        {QStringLiteral("retry"), {p("M20 11a8 8 0 10-2.3 5.7"), p("M20 5v6h-6")}},
        {QStringLiteral("globe"),
         {CircleShape{12, 12, 9}, p("M3 12h18M12 3c2.7 2.6 2.7 15.4 0 18M12 3c-2.7 2.6-2.7 15.4 0 18")}},
        {QStringLiteral("wifi"),
         {p("M2.5 8.8a14 14 0 0119 0M5.8 12.3a9.3 9.3 0 0112.4 0M9.2 15.8a4.6 4.6 0 015.6 0"),
          CircleShape{12, 19.2, 0.6}}},
        {QStringLiteral("cell"), {p("M5 20v-3M9.5 20v-7M14 20V9M18.5 20V5")}},
        {QStringLiteral("monitor"), {RectShape{3, 4, 18, 12, 2}, p("M8 20h8M12 16v4")}},
        {QStringLiteral("laptop"), {RectShape{4, 5, 16, 11, 2}, p("M2 19h20")}},
        {QStringLiteral("send"), {p("M4 12l16-8-6 16-3-7z")}},
        {QStringLiteral("user"), {CircleShape{12, 8, 4}, p("M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6")}},
        {QStringLiteral("users"),
         {CircleShape{9, 8, 3.5}, p("M2.5 20c1.2-3.4 3.6-5 6.5-5s5.3 1.6 6.5 5"),
          p("M15.5 4.8a3.5 3.5 0 010 6.4M18 15.4c1.6.7 2.8 2.2 3.5 4.6")}},
        {QStringLiteral("paste"), {RectShape{5, 4.5, 14, 16.5, 2.5}, p("M9 4.5V3h6v1.5M9.5 10h5M9.5 14h5")}},
        {QStringLiteral("gift"),
         {RectShape{3.5, 8, 17, 4, 1.5}, p("M5 12v8h14v-8M12 8v12"),
          p("M12 8c-1.6-3.5-5.5-3.6-5.5-1.4C6.5 8 9 8 12 8zm0 0c1.6-3.5 5.5-3.6 5.5-1.4C17.5 8 15 8 12 8z")}},
        {QStringLiteral("bell"),
         {p("M18 9a6 6 0 10-12 0c0 6.5-2.5 8.5-2.5 8.5h17S18 15.5 18 9zM10.3 20.5a1.9 1.9 0 003.4 0")}},
        {QStringLiteral("logout"), {p("M15 4h3a2 2 0 012 2v12a2 2 0 01-2 2h-3M10 17l5-5-5-5M15 12H4")}},
        {QStringLiteral("trash"),
         {p("M4 7h16M9.5 7V4.5h5V7M6.5 7l1 12.5a1.5 1.5 0 001.5 1.4h6a1.5 1.5 0 001.5-1.4L17.5 7")}},
        {QStringLiteral("folder"),
         {p("M3 7.5A2.5 2.5 0 015.5 5H9l2 2.5h7.5A2.5 2.5 0 0121 10v7.5a2.5 2.5 0 01-2.5 2.5h-13A2.5 2.5 0 "
            "013 "
            "17.5z")}},
        {QStringLiteral("book"),
         {p("M4 5.5A2.5 2.5 0 016.5 3H20v15H6.5A2.5 2.5 0 004 20.5z"),
          p("M4 20.5A2.5 2.5 0 016.5 18H20v3H6.5")}},
        {QStringLiteral("shield"),
         {p("M12 3l7.5 2.6v5.6c0 4.6-3.2 8.2-7.5 9.8-4.3-1.6-7.5-5.2-7.5-9.8V5.6z")}},
        {QStringLiteral("clock"), {CircleShape{12, 12, 9}, p("M12 7v5l3 2")}},
    };
    return table;
}

} // namespace

// Spelled out because a QHash has no stable order in which to list its keys. The names match the
// table's keys one for one.
const QStringList& iconNames() {
    static const QStringList names = {
        "home",  "apps",   "card",  "headset", "settings", "zap",    "power", "pulse", "x",     "back",
        "chev",  "plus",   "minus", "link",    "info",     "alert",  "check", "copy",  "down",  "retry",
        "globe", "wifi",   "cell",  "monitor", "laptop",   "send",   "user",  "users", "paste", "gift",
        "bell",  "logout", "trash", "folder",  "book",     "shield", "clock",
    };
    return names;
}

QList<IconShape> iconShapes(const QString& name) {
    // A missing name yields a default-constructed, empty list, not an error.
    return iconTable().value(name);
}

const QPainterPath& iconPath(const QString& name) {
    // Node-based, so references handed out stay valid as the cache grows.
    static std::map<QString, QPainterPath> _cache;
    const auto it = _cache.find(name);
    if (it != _cache.end()) {
        return it->second;
    }
    QPainterPath path;
    for (const IconShape& shape : iconShapes(name)) {
        // Each get_if returns null unless the variant holds that type, so one branch runs per
        // shape. Shapes are added as separate subpaths and are not joined to the one before.
        if (const auto* s = std::get_if<PathShape>(&shape)) {
            path.addPath(svgPath(s->data));
        } else if (const auto* c = std::get_if<CircleShape>(&shape)) {
            path.addEllipse(QPointF(c->cx, c->cy), c->r, c->r);
        } else if (const auto* r = std::get_if<RectShape>(&shape)) {
            path.addRoundedRect(QRectF(r->x, r->y, r->w, r->h), r->r, r->r);
        }
    }
    // Unknown names are stored too, as an empty path, so a repeated miss costs only a lookup. The
    // reference is to the element in the map, since the local path ends with this call.
    return _cache.emplace(name, path).first->second;
}

void paintIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
               double strokeWidth) {
    const QPainterPath& path = iconPath(name);
    if (path.isEmpty()) {
        return;
    }
    const double scale = std::min(box.width(), box.height()) / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move comes before the scaling, so it is in the caller's units. A box 48 wide and 24 high
    // at the origin has scale 1 from its shorter side, and the icon moves by 12 and 0 to sit in
    // the middle.
    painter.translate(box.center().x() - 12 * scale, box.center().y() - 12 * scale);
    painter.scale(scale, scale);
    // The caller may have a brush set, as AppIconBadge does, and drawPath would fill the icon with
    // it.
    painter.setBrush(Qt::NoBrush);
    // The pen scales with the painter, so its width is in icon units: 1.8 in a 48 px box draws 3.6
    // px. Round caps turn the 0.01 long lines in info and alert into dots as wide as the stroke.
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

} // namespace torrelin
