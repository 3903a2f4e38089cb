// Path data is outside text to the parser: malformed data raises the one format error with an
// offset inside the text, never a crash. Data whose numbers are ordinary never makes the
// arc conversion produce a point Qt has to throw away (NaN or infinity): Qt says so in a warning,
// which this target watches for.
#include "ui/widgets/svgpath.h"

#include "fuzzcheck.h"

#include <QtGlobal>

#include <cmath>

namespace {

bool invalidPoint = false;

void watchWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QLatin1String("invalid coordinates"))) {
        invalidPoint = true;
    }
}

// Tells whether every value the parser hands on is a modest finite number.
class RangeSink : public torrelin::SvgPathSink {
public:
    bool ordinary = true;
    void moveTo(double x, double y) override { check({x, y}); }
    void lineTo(double x, double y) override { check({x, y}); }
    void quadTo(double x1, double y1, double x, double y) override { check({x1, y1, x, y}); }
    void cubicTo(double x1, double y1, double x2, double y2, double x, double y) override {
        check({x1, y1, x2, y2, x, y});
    }
    void arcTo(bool, bool, double rx, double ry, double rotation, double x, double y) override {
        check({rx, ry, rotation, x, y});
    }
    void close() override {}

private:
    void check(std::initializer_list<double> values) {
        for (double v : values) {
            ordinary = ordinary && std::isfinite(v) && std::abs(v) < 1e6;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    static const bool installed = [] {
        qInstallMessageHandler(watchWarnings);
        return true;
    }();
    (void)installed;

    const QString text = fuzz::text(data, size);
    RangeSink sink;
    bool parsed = true;
    try {
        parseSvgPathData(text, sink);
    } catch (const SvgPathError& error) {
        parsed = false;
        FUZZ_CHECK(error.offset >= 0 && error.offset <= text.size());
        FUZZ_CHECK(error.source == text);
    }

    invalidPoint = false;
    const QPainterPath path = svgPath(text);
    FUZZ_CHECK(parsed || path.isEmpty());
    FUZZ_CHECK(!(sink.ordinary && invalidPoint));
    return 0;
}
