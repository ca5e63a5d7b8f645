#include "fbxkit/fbxsdk_common.h"

#include <cstdio>
#include <stdexcept>

namespace fbxkit {

void InitializeSdkObjects(FbxManager*& manager, FbxScene*& scene)
{
    manager = FbxManager::Create();
    if (!manager) {
        std::fprintf(stderr, "Error: Unable to create FBX Manager!\n");
        std::fflush(stderr);
        throw std::runtime_error("Error: Unable to create FBX Manager");
    }
    std::fprintf(stderr, "%s version %s\n", kKitName, manager->GetVersion(true));

    FbxIOSettings* settings = FbxIOSettings::Create(manager, "IOSRoot");
    manager->SetIOSettings(settings);
    manager->LoadPluginsDirectory(FbxGetApplicationDirectory().Buffer(), nullptr);

    scene = FbxScene::Create(manager, "My Scene");
    if (!scene) {
        std::fprintf(stderr, "Error: Unable to create FBX Scene!\n");
        std::fflush(stderr);
        throw std::runtime_error("Error: Unable to create FBX Scene");
    }
    std::fflush(stderr);
}

void DestroySdkObjects(FbxManager* manager, bool reportSuccess)
{
    if (manager)
        manager->Destroy();
    if (reportSuccess) {
        std::fprintf(stderr, "Program Success!\n");
        std::fflush(stderr);
    }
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
    FbxExporter* exporter = FbxExporter::Create(manager, "");

    FbxIOPluginRegistry* registry = manager->GetIOPluginRegistry();
    int format = registry->GetNativeWriterFormat();
    if (formatText) {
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
        std::fprintf(stderr, "Call to %s::Initialize() failed.\n", exporter->GetClassId().GetName());
        std::fprintf(stderr, "Error returned: %s\n\n", exporter->GetStatus().GetErrorString());
        std::fflush(stderr);
        if (reason)
            *reason = exporter->GetStatus().GetErrorString();
        exporter->Destroy();
        return false;
    }

    int major = 0, minor = 0, revision = 0;
    manager->GetFileFormatVersion(major, minor, revision);
    std::fprintf(stderr, "FBX file format version %d.%d.%d\n\n", major, minor, revision);

    const bool ok = exporter->Export(scene, false);
    if (!ok) {
        // The reason of a failed write (a full disk, say) is printed too, so
        // that a failure never passes without a word.
        std::fprintf(stderr, "Call to %s::Export() failed.\n", exporter->GetClassId().GetName());
        std::fprintf(stderr, "Error returned: %s\n\n", exporter->GetStatus().GetErrorString());
        if (reason)
            *reason = exporter->GetStatus().GetErrorString();
    }
    std::fflush(stderr);
    exporter->Destroy();
    return ok;
}

}  // namespace fbxkit
