// Service API answers are outside input: any status and body must decode to the records'
// defaults or to the one API error, never crash, and keep the shape the screens rely on.
// Input: first byte picks the decoder (register, sync, support, tariffs), second the status,
// the rest is the body.
#include "core/service/appapi.h"

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    if (size < 2) {
        return 0;
    }
    static const int statuses[] = {200, 200, 200, 200, 201, 400, 401, 404, 409, 429, 500, 502};
    const int status = statuses[data[1] % (sizeof(statuses) / sizeof(statuses[0]))];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const std::optional<Json> body = AppApi::decodeBody(bytes);

    switch (data[0] % 4) {
    case 0: {
        const RegisterResult result = AppApi::decodeRegister(status, body);
        // Exactly one of an account and a message.
        FUZZ_CHECK(result.subUrl.has_value() != result.message.has_value());
        FUZZ_CHECK(!result.subUrl || !result.subUrl->isEmpty());
        FUZZ_CHECK(result.subUrl || result.days == 0);
        break;
    }
    case 1: {
        const auto result = AppApi::decodeSync(status, body);
        FUZZ_CHECK(!result || (status == 200 && body && body->is_object()));
        break;
    }
    case 2: {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1772357400);
        try {
            const auto messages = AppApi::decodeSupportList(status, body, now);
            FUZZ_CHECK(status == 200);
            for (const auto& message : messages) {
                FUZZ_CHECK(message.createdAt.isValid());
            }
        } catch (const ApiError& error) {
            FUZZ_CHECK(error.text().startsWith(QStringLiteral("support ")));
        }
        break;
    }
    default: {
        try {
            const Tariffs tariffs = AppApi::decodeTariffs(status, body);
            FUZZ_CHECK(status == 200);
            (void)tariffs;
        } catch (const ApiError& error) {
            FUZZ_CHECK(error.text() == QStringLiteral("tariffs ") + QString::number(status));
        }
        break;
    }
    }
    return 0;
}
