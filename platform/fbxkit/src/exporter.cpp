// FbxExporter: creates the output file (under a temporary name when it may
// replace a regular file), encodes the scene and renames the finished file.
#include "document.h"

#include "fbxkit/recordedname.h"

#include <davrel_safewrite.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fbxkit {

namespace {
std::string reason(const char* what, const std::string& file, int error)
{
    return std::string(what) + " \"" + file + "\": " + std::strerror(error);
}

// Whether every element of an array of IEEE numbers is finite: none has
// every bit of its exponent set (inf and nan). The elements are gathered
// in runs without a branch each, so that the test keeps pace with memory.
template <class Bits> bool allFinite(const void* data, size_t count, Bits exponent)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    constexpr size_t kRun = 1024;
    for (size_t from = 0; from < count; from += kRun) {
        const size_t n = std::min(kRun, count - from);
        Bits run[kRun];
        std::memcpy(run, bytes + from * sizeof(Bits), n * sizeof(Bits));
        bool bad = false;
        for (size_t k = 0; k < n; ++k)
            bad |= (run[k] & exponent) == exponent;
        if (bad)
            return false;
    }
    return true;
}

bool finiteProp(const detail::Prop& p)
{
    switch (p.type) {
    case 'D': return std::isfinite(p.d);
    case 'F': return std::isfinite(float(p.d));
    case 'd': return allFinite<uint64_t>(p.array->data, p.array->count, uint64_t(0x7FF0000000000000ull));
    case 'f': return allFinite<uint32_t>(p.array->data, p.array->count, uint32_t(0x7F800000u));
    default: return true;
    }
}

// Where the document holds a number that is not finite (no reader takes
// inf or nan): the element path, with a property's own name; empty when
// every number is finite.
std::string nonFinitePlace(const std::vector<detail::Element>& elements, const std::string& path)
{
    for (const detail::Element& e : elements) {
        std::string here = path.empty() ? e.name : path + "/" + e.name;
        for (const detail::Prop& p : e.props)
            if (!finiteProp(p)) {
                if (e.name == "P" && !e.props.empty() && e.props.front().type == 'S')
                    here += " \"" + e.props.front().s + "\"";
                return here;
            }
        const std::string inner = nonFinitePlace(e.children, here);
        if (!inner.empty())
            return inner;
    }
    return std::string();
}

}  // namespace

FbxExporter* FbxExporter::Create(FbxManager* manager, const char* name)
{
    return manager ? manager->adopt(new FbxExporter(manager, name)) : nullptr;
}

FbxExporter::~FbxExporter() { discard(); }

void FbxExporter::Destroy() { GetFbxManager()->destroyObject(this); }

void FbxExporter::discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_tempName.empty()) {
        ::unlink(m_tempName.c_str());
        m_tempName.clear();
    }
}

bool FbxExporter::Initialize(const char* fileName, int format, FbxIOSettings*)
{
    discard();
    m_status.Clear();
    m_fileName = fileName ? fileName : "";
    FbxIOPluginRegistry* registry = GetFbxManager()->GetIOPluginRegistry();
    if (format == -1)
        format = registry->GetNativeWriterFormat();
    if (!registry->WriterIsFBX(format)) {
        m_status.SetCode(FbxStatus::eInvalidParameter, "Unknown file format " + std::to_string(format));
        return false;
    }
    m_format = format;
    if (m_fileName.empty()) {
        m_status.SetCode(FbxStatus::eInvalidParameter, "No file name given");
        return false;
    }

    // A link is replaced at its target, so that the link stays. A device or
    // pipe (also one that a link of /proc names, as /dev/stdout) is written
    // in place.
    m_target = davrel::replacedFile(m_fileName);
    struct stat st{};
    const bool exists = ::stat(m_fileName.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or the like: written in place.
        m_file = std::fopen(m_fileName.c_str(), "wb");
        if (!m_file) {
            m_status.SetCode(FbxStatus::eFailure, reason("Cannot create", m_fileName, errno));
            return false;
        }
        return true;
    }
    std::string pattern = davrel::siblingName(m_target, ".XXXXXX");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        m_status.SetCode(FbxStatus::eFailure, reason("Cannot create", m_fileName, errno));
        return false;
    }
    if (const int e = davrel::giveMode(fd, exists ? (st.st_mode & 07777) : davrel::newFileMode())) {
        ::close(fd);
        ::unlink(pattern.c_str());
        m_status.SetCode(FbxStatus::eFailure, reason("Cannot create", m_fileName, e));
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int e = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        m_status.SetCode(FbxStatus::eFailure, reason("Cannot create", m_fileName, e));
        return false;
    }
    m_tempName = pattern;
    return true;
}

bool FbxExporter::Export(FbxDocument* document, bool)
{
    if (!m_file) {
        m_status.SetCode(FbxStatus::eFailure, "The exporter was not initialized");
        return false;
    }
    auto* scene = dynamic_cast<FbxScene*>(document);
    if (!scene) {
        m_status.SetCode(FbxStatus::eInvalidParameter, "Only scenes can be exported");
        discard();
        return false;
    }
    const bool binary = m_format == FbxIOPluginRegistry::eBinaryWriter;
    bool written = false, tooLarge = false;
    int error = 0;
    {
        std::vector<detail::Element> doc = detail::buildDocument(*scene, fbxkit::recordedName(m_fileName), binary);
        const std::string place = nonFinitePlace(doc, std::string());
        if (!place.empty()) {
            m_status.SetCode(FbxStatus::eFailure,
                             "Cannot write \"" + m_fileName + "\": the scene holds a number that is not finite (" +
                                 place + ")");
            discard();
            return false;
        }
        // A new file is synced before it replaces anything: its disk
        // writes start while the rest of it is written.
        detail::Output out(m_file, !m_tempName.empty());
        written = binary ? detail::writeBinary(doc, out, tooLarge) : detail::writeAscii(doc, out);
        if (written)
            written = out.finish();
        error = out.error();
    }
    // The stream's bytes are out: a new file is synced before it replaces
    // anything.
    if (written && !m_tempName.empty()) {
        error = davrel::syncDescriptor(::fileno(m_file));
        written = error == 0;
    }
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (written && closed != 0) {
        written = false;
        error = errno ? errno : EIO;
    }
    if (!written) {
        if (tooLarge)
            m_status.SetCode(FbxStatus::eFailure,
                             "Cannot write \"" + m_fileName + "\": the scene exceeds the 4 GiB of a binary FBX 7.4 file");
        else
            m_status.SetCode(FbxStatus::eFailure, reason("Cannot write", m_fileName, error ? error : EIO));
        discard();
        return false;
    }
    if (!m_tempName.empty()) {
        bool renamed = false;
        if (const int e = davrel::renameAndSync(m_tempName, m_target, &renamed)) {
            if (renamed)
                m_tempName.clear();
            m_status.SetCode(FbxStatus::eFailure,
                             reason(renamed ? "Cannot sync the folder of" : "Cannot replace", m_fileName, e));
            discard();
            return false;
        }
        m_tempName.clear();
    }
    return true;
}

}  // namespace fbxkit
