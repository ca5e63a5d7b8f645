// davrel_autosave_log.h - where a settings tree reports an automatic save
// that failed when it was closed or destroyed.
//
// The settings code has no journal of its own (some modules compile it in
// without one), so the hook is a weak symbol: the journal defines it, and in
// a module that has a journal the failure is logged there; elsewhere the
// hook is absent and close()'s result is the only report.
#ifndef DAVREL_AUTOSAVE_LOG_H
#define DAVREL_AUTOSAVE_LOG_H

#include <string>

namespace davrel {
namespace settings_detail {

void logAutoSaveFailure(const std::string& fileName, int result) __attribute__((weak));

} // namespace settings_detail
} // namespace davrel

#endif
