// davrel_settings_log.h - what the settings code reports to a journal: an
// automatic save that failed when a tree was closed or destroyed, and a text
// cut to the longest a value holds.
//
// The settings code has no journal of its own (some modules compile it in
// without one), so the hooks are weak symbols: the journal defines them, and
// in a module that has a journal the reports are logged there; elsewhere the
// hooks are absent and nothing is logged.
#ifndef DAVREL_SETTINGS_LOG_H
#define DAVREL_SETTINGS_LOG_H

#include <cstddef>
#include <string>

namespace davrel {
namespace settings_detail {

void logAutoSaveFailure(const std::string& fileName, int result) __attribute__((weak));
void logTextCut(const std::string& settingName, std::size_t length, std::size_t kept) __attribute__((weak));

} // namespace settings_detail
} // namespace davrel

#endif
