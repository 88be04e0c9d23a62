#include "runtime/Error.h"

namespace ostrel {

QString describe(const std::exception_ptr& e) {
    if (!e) return QStringLiteral("no error");
    try {
        std::rethrow_exception(e);
    } catch (const Error& err) {
        return err.description();
    } catch (const std::exception& err) {
        return QString::fromUtf8(err.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace ostrel
