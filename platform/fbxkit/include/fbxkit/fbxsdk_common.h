// Set-up, saving and release of the kit objects of one export. Progress and
// failures are printed as lines on standard output.
#pragma once

#include "fbxkit/fbxkit.h"

#include <string>

namespace fbxkit {

// Where the lines below go, one call per line without its line break; null
// (the default): standard error. An application that keeps the kit's
// report for a verbose mode sets its own.
using MessageSink = void (*)(const char* line);
void SetMessageSink(MessageSink sink);

// Makes the manager (with its IO settings "IOSRoot") and the scene
// "My Scene" and prints the kit's version line. Throws std::runtime_error
// ("Error: Unable to create FBX Manager" / "Error: Unable to create FBX
// Scene") when either cannot be made; after a scene failure `manager` stays
// set and must still be destroyed.
void InitializeSdkObjects(FbxManager*& manager, FbxScene*& scene);

// Destroys the manager and everything made through it (nothing for a null
// manager); then, with `reportSuccess`, prints "Program Success!".
void DestroySdkObjects(FbxManager* manager, bool reportSuccess);

// Writes `scene` to `fileName`. The writer is the first FBX writer whose
// description contains `formatText` ("binary", "ascii"; case-sensitive);
// without a match, or with a null text, the native (binary) writer. True
// when the file was written; an initialisation failure is printed and gives
// false. A failed write prints "Call to FbxExporter::Export() failed." and
// "Error returned: " with the reason too, so that no failure goes unreported.
bool SaveScene(FbxManager* manager, FbxDocument* scene, const char* fileName, const char* formatText,
               bool embedFiles = false);

// As above; on failure `reason` (when not null) receives the reason the
// writer gave, so that the caller can report it.
bool SaveScene(FbxManager* manager, FbxDocument* scene, const char* fileName, const char* formatText,
               bool embedFiles, std::string* reason);

}  // namespace fbxkit
