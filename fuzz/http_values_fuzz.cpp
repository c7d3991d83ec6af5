// Values of an HTTP answer that the agent reads itself, without a network: the "retry-after" of a
// slowed-down upload, and the body as text (by the charset of "content-type") and as JSON. An
// input is
//
//   <retry-after value>
//   <content-type value>
//   <body>
#include "fuzz_support.h"
#include "server/api.h"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype firstEnd = input.indexOf('\n');
    const qsizetype secondEnd = firstEnd < 0 ? -1 : input.indexOf('\n', firstEnd + 1);
    HttpResponse response;
    response.status = 429;
    response.headers.append({"retry-after", input.left(firstEnd < 0 ? input.size() : firstEnd)});
    if (firstEnd >= 0) {
        response.headers.append(
            {"content-type", input.mid(firstEnd + 1, secondEnd < 0 ? -1 : secondEnd - firstEnd - 1)});
    }
    if (secondEnd >= 0) {
        response.body = input.mid(secondEnd + 1);
    }

    const Milliseconds wait = retryAfterOf(response);
    fuzz::check(wait.count() >= 0, "a wait is never negative", QString::number(wait.count()));
    fuzz::check(wait.count() % 1000 == 0, "a wait is whole seconds", QString::number(wait.count()));

    const QString text = response.bodyText();
    fuzz::check(!response.body.isEmpty() || text.isEmpty(), "an empty body is no text");
    if (const std::optional<Json> value = parseResponseJson(response)) {
        fuzz::check(!value->is_discarded(), "a parsed body is a JSON value");
    }
    return 0;
}
