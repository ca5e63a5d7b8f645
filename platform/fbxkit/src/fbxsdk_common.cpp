/*
 * Wraps the calls a program needs to save one scene as an FBX file and reports progress and errors
 * line by line. InitializeSdkObjects makes the manager and then the scene under it, SaveScene
 * makes an exporter for one save and runs Initialize before Export, and DestroySdkObjects ends the
 * manager at the close. The report lines share one process-wide sink pointer. A failed set-up
 * throws std::runtime_error, while a failed save returns false.
 */
#include "fbxkit/fbxsdk_common.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace fbxkit {

namespace {

std::atomic<MessageSink> gSink{nullptr};

// One line of the kit's report (without its line break) to the sink, or to
// standard error when none is set.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    // vsnprintf stops at the size of the buffer, so a longer line is cut to 1023 characters and
    // still ends in a zero.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The sink is loaded once into a local, so that the pointer tested is the pointer called even
    // if SetMessageSink runs in between.
    if (const MessageSink sink = gSink.load()) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
    }
}

} // namespace

void SetMessageSink(MessageSink sink) { gSink.store(sink); }

void InitializeSdkObjects(FbxManager*& manager, FbxScene*& scene)
{
    manager = FbxManager::Create();
    if (!manager) {
        say("Error: Unable to create FBX Manager!");
        throw std::runtime_error("Error: Unable to create FBX Manager");
    }
    say("%s version %s", kKitName, manager->GetVersion(true));

    FbxIOSettings* settings = FbxIOSettings::Create(manager, "IOSRoot");
    manager->SetIOSettings(settings);
    manager->LoadPluginsDirectory(FbxGetApplicationDirectory().Buffer(), nullptr);

    scene = FbxScene::Create(manager, "My Scene");
    if (!scene) {
        say("Error: Unable to create FBX Scene!");
        throw std::runtime_error("Error: Unable to create FBX Scene");
    }
}

void DestroySdkObjects(FbxManager* manager, bool reportSuccess)
{
    if (manager)
        manager->Destroy();
    if (reportSuccess)
        say("Program Success!");
}

bool SaveScene(FbxManager* manager, FbxDocument* scene, const char* fileName, const char* formatText,
               bool embedFiles)
{
    return SaveScene(manager, scene, fileName, formatText, embedFiles, nullptr);
}

bool SaveScene(FbxManager* manager, FbxDocument* scene, const char* fileName, const char* formatText,
               bool embedFiles, std::string* reason)
{
    if (!manager) {
        if (reason)
            *reason = "no FBX manager";
        return false;
    }
    // The exporter lives for this call alone: both the early return and the normal end go through
    // Destroy.
    FbxExporter* exporter = FbxExporter::Create(manager, "");

    FbxIOPluginRegistry* registry = manager->GetIOPluginRegistry();
    int format = registry->GetNativeWriterFormat();
    if (formatText) {
        // The first FBX writer whose description contains formatText wins. With no match, or a
        // null formatText, the native writer's format chosen above stays.
        for (int i = 0; i < registry->GetWriterFormatCount(); ++i) {
            if (!registry->WriterIsFBX(i))
                continue;
            const FbxString description = registry->GetWriterFormatDescription(i);
            if (description.Find(formatText) >= 0) {
                format = i;
                break;
            }
        }
    }

    FbxIOSettings* settings = manager->GetIOSettings();
    if (settings) {
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Material", true);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Texture", true);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|EMBEDDED", embedFiles);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Shape", true);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Gobo", true);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Animation", true);
        settings->SetBoolProp("Export|AdvOptGrp|Fbx|Global_Settings", true);
    }

    if (!exporter->Initialize(fileName, format, settings)) {
        say("Call to %s::Initialize() failed.", exporter->GetClassId().GetName());
        say("Error returned: %s", exporter->GetStatus().GetErrorString());
        say("%s", "");
        // The text is copied into the caller's string before Destroy ends the exporter that
        // reports it.
        if (reason)
            *reason = exporter->GetStatus().GetErrorString();
        exporter->Destroy();
        return false;
    }

    int major = 0, minor = 0, revision = 0;
    manager->GetFileFormatVersion(major, minor, revision);
    say("FBX file format version %d.%d.%d", major, minor, revision);
    say("%s", "");

    // Export can fail after Initialize has succeeded, so its result is kept until the exporter is
    // destroyed and then returned.
    const bool ok = exporter->Export(scene, false);
    if (!ok) {
        // The reason of a failed write (a full disk, say) is printed too, so
        // that a failure never passes without a word.
        say("Call to %s::Export() failed.", exporter->GetClassId().GetName());
        say("Error returned: %s", exporter->GetStatus().GetErrorString());
        say("%s", "");
        if (reason)
            *reason = exporter->GetStatus().GetErrorString();
    }
    exporter->Destroy();
    return ok;
}

}  // namespace fbxkit
