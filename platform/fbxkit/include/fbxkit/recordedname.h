// The name a file records as its own (the header's DocumentUrl,
// SrcDocumentUrl and Original|FileName) when it is written under another.
//
// A host that has a writer write into a private folder, and moves the file
// into place once it is complete, tells the kit here which name the file
// will have; the file then records that name rather than the private one.
// The table is one per process, shared by every copy of the kit (the kit is
// linked into each plug-in that writes FBX), which is why it is a library of
// its own. Paths are compared with their folder resolved (links, "..", a
// relative name), so the writer may be handed any spelling of the path.
#pragma once

#include <string>

#if defined(__GNUC__)
#define FBXKIT_NAMES_API __attribute__((visibility("default")))
#else
#define FBXKIT_NAMES_API
#endif

namespace fbxkit {

// From now on a file written at `written` records `recorded`.
FBXKIT_NAMES_API void setRecordedName(const std::string& written, const std::string& recorded);

// Ends what setRecordedName began for `written`.
FBXKIT_NAMES_API void clearRecordedName(const std::string& written);

// The name a file written at `written` records: the one set for it, else
// `written` itself.
FBXKIT_NAMES_API std::string recordedName(const std::string& written);

} // namespace fbxkit
