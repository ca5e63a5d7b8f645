// The FBX 7.4 document of a scene: FBXHeaderExtension, the file id and
// creation time (binary), GlobalSettings, Documents, References,
// Definitions, Objects, Connections and Takes.
#include "document.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

namespace fbxkit::detail {

namespace {

// One "P" record of a Properties70 block.
Element& P(Element& props70, const char* name, const char* type, const char* label, const char* flags)
{
    // The four strings come first and in this order; callers chain the value onto the returned
    // record, so P(p, "UpAxis", "int", "Integer", "").i32(1) holds four strings and then 1. A
    // compound property gets no value at all.
    Element& p = props70.add("P");
    p.str(name).str(type).str(label).str(flags);
    return p;
}

// Gives the class string for both the NodeAttribute and the Model record of a node, so that the
// two agree. A node without an attribute, or with one of unknown type, counts as "Null", and a
// skeleton type outside the four cases falls back to "LimbNode".
const char* modelType(const FbxNode& node)
{
    const FbxNodeAttribute* a = node.GetNodeAttribute();
    if (!a)
        return "Null";
    switch (a->GetAttributeType()) {
    case FbxNodeAttribute::eMarker: return "Marker";
    case FbxNodeAttribute::eSkeleton:
        switch (static_cast<const FbxSkeleton*>(a)->GetSkeletonType()) {
        case FbxSkeleton::eRoot: return "Root";
        case FbxSkeleton::eLimb: return "Limb";
        case FbxSkeleton::eLimbNode: return "LimbNode";
        case FbxSkeleton::eEffector: return "Effector";
        }
        return "LimbNode";
    case FbxNodeAttribute::eNull:
    case FbxNodeAttribute::eUnknown: break;
    }
    return "Null";
}

std::string two(int v)
{
    // Pads to at least two digits and cuts nothing: 7 gives "07", 12 gives "12" and 123 stays
    // "123".
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// A moment in UTC, split into calendar fields, with the milliseconds (0 to 999) that struct tm has
// no place for.
struct Stamp {
    std::tm tm{};
    int ms = 0;
};

Stamp now()
{
    Stamp s;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds and milliseconds come from the same clock reading; two readings could straddle a
    // second and give a time that is off by almost one.
    const time_t secs = ts.tv_sec;
    gmtime_r(&secs, &s.tm);
    s.ms = int(ts.tv_nsec / 1000000);
    return s;
}

// Wraps a vector that the document itself must keep alive. Count and data are taken from the
// member after the move, since v no longer holds the elements by then. The data pointer refers to
// this Array's own vector, so the object is handed on by shared_ptr and not copied.
std::shared_ptr<Array> ownedI32(std::vector<int32_t> v)
{
    auto a = std::make_shared<Array>();
    a->type = 'i';
    a->ownedI32 = std::move(v);
    a->count = a->ownedI32.size();
    a->data = a->ownedI32.data();
    return a;
}

std::shared_ptr<Array> ownedF32(std::vector<float> v)
{
    auto a = std::make_shared<Array>();
    a->type = 'f';
    a->ownedF32 = std::move(v);
    a->count = a->ownedF32.size();
    a->data = a->ownedF32.data();
    return a;
}

// Appends the three components to a record in x, y, z order, behind the strings P has already put
// there.
void double3(Element& p, const FbxDouble3& v) { p.f64(v[0]).f64(v[1]).f64(v[2]); }

void headerExtension(Element& h, const FbxScene& scene, const std::string& fileName, const Stamp& st,
                     bool binary)
{
    h.add("FBXHeaderVersion").i32(1003);
    h.add("FBXVersion").i32(7400);
    if (binary)
        h.add("EncryptionType").i32(0);
    Element& c = h.add("CreationTimeStamp");
    c.add("Version").i32(1000);
    // struct tm counts years from 1900 and months from 0, so a tm_year of 100 is written as 2000
    // and a tm_mon of 2 as month 3.
    c.add("Year").i32(st.tm.tm_year + 1900);
    c.add("Month").i32(st.tm.tm_mon + 1);
    c.add("Day").i32(st.tm.tm_mday);
    c.add("Hour").i32(st.tm.tm_hour);
    c.add("Minute").i32(st.tm.tm_min);
    c.add("Second").i32(st.tm.tm_sec);
    c.add("Millisecond").i32(st.ms);
    const std::string creator = std::string(kKitName) + " " + kKitVersion;
    h.add("Creator").str(creator);

    const FbxDocumentInfo* info = scene.GetDocumentInfo();
    Element& si = h.add("SceneInfo");
    si.objectName("GlobalInfo", "SceneInfo").str("UserData");
    si.add("Type").str("UserData");
    si.add("Version").i32(100);
    Element& md = si.add("MetaData");
    md.add("Version").i32(100);
    // A scene without document info still gets the full set of fields, with empty strings.
    md.add("Title").str(info ? info->mTitle.str() : "");
    md.add("Subject").str(info ? info->mSubject.str() : "");
    md.add("Author").str(info ? info->mAuthor.str() : "");
    md.add("Keywords").str(info ? info->mKeywords.str() : "");
    md.add("Revision").str(info ? info->mRevision.str() : "");
    md.add("Comment").str(info ? info->mComment.str() : "");
    Element& p = si.add("Properties70");
    // Day first, then month and year, with a point before the milliseconds, which are padded to
    // three digits: 7 becomes "007" and 45 becomes "045". CreationTime in the ASCII form uses a
    // different layout.
    const std::string gmt = two(st.tm.tm_mday) + "/" + two(st.tm.tm_mon + 1) + "/"
                            + std::to_string(st.tm.tm_year + 1900) + " " + two(st.tm.tm_hour) + ":"
                            + two(st.tm.tm_min) + ":" + two(st.tm.tm_sec) + "."
                            + (st.ms < 10 ? "00" : st.ms < 100 ? "0" : "") + std::to_string(st.ms);
    P(p, "DocumentUrl", "KString", "Url", "").str(fileName);
    P(p, "SrcDocumentUrl", "KString", "Url", "").str(fileName);
    P(p, "Original", "Compound", "", "");
    P(p, "Original|ApplicationVendor", "KString", "", "").str(kKitVendor);
    P(p, "Original|ApplicationName", "KString", "", "").str(kKitName);
    P(p, "Original|ApplicationVersion", "KString", "", "").str(kKitVersion);
    P(p, "Original|DateTime_GMT", "DateTime", "", "").str(gmt);
    P(p, "Original|FileName", "KString", "", "").str(fileName);
    P(p, "LastSaved", "Compound", "", "");
    P(p, "LastSaved|ApplicationVendor", "KString", "", "").str(kKitVendor);
    P(p, "LastSaved|ApplicationName", "KString", "", "").str(kKitName);
    P(p, "LastSaved|ApplicationVersion", "KString", "", "").str(kKitVersion);
    P(p, "LastSaved|DateTime_GMT", "DateTime", "", "").str(gmt);
}

// The objects of one export, gathered once so that the counts in Definitions, the records in
// Objects and the links in Connections cover the same set. The pointers are borrowed from the
// scene, which must stay unchanged while they are in use.
struct Collected {
    std::vector<const FbxNode*> nodes;  // pre-order, root excluded
    std::vector<const FbxAnimCurveNode*> curveNodes;
    // A curve, then the curve node it belongs to and its channel there, 0 to 2 for X, Y and Z.
    std::vector<std::pair<const FbxAnimCurve*, std::pair<const FbxAnimCurveNode*, unsigned>>> curves;
    // The number of nodes that have an attribute, which is also the number of NodeAttribute
    // records buildDocument writes.
    size_t attributes = 0;
};

Collected collect(const FbxScene& scene)
{
    Collected c;
    std::unordered_set<const FbxNode*> inScene;
    const FbxNode* root = scene.GetRootNode();
    std::vector<const FbxNode*> pending;
    // Children are pushed last to first, so that the first is popped first. With A (child A1) and
    // B under the root, the stack holds B, A; A is taken, A1 is pushed on top of B, and the order
    // is A, A1, B. The explicit stack keeps deep hierarchies off the call stack.
    for (int i = root->GetChildCount() - 1; i >= 0; --i)
        pending.push_back(root->GetChild(i));
    while (!pending.empty()) {
        const FbxNode* n = pending.back();
        pending.pop_back();
        c.nodes.push_back(n);
        inScene.insert(n);
        if (n->GetNodeAttribute())
            ++c.attributes;
        for (int i = n->GetChildCount() - 1; i >= 0; --i)
            pending.push_back(n->GetChild(i));
    }
    for (const FbxAnimLayer* layer : scene.layers()) {
        for (const FbxAnimCurveNode* cn : layer->curveNodes()) {
            // A curve node whose node is not below the root is left out together with its curves:
            // no Model record is written for that node, so a connection would name an id the file
            // does not contain. This test needs the node walk above to be complete.
            if (!inScene.count(cn->node()))
                continue;
            c.curveNodes.push_back(cn);
            for (unsigned ch = 0; ch < 3; ++ch) {
                const FbxAnimCurve* curve = cn->GetCurve(ch);
                // Channels without keys get no curve record; their value still reaches the file as
                // a property of the curve node.
                if (curve && curve->KeyGetCount() > 0)
                    c.curves.push_back({curve, {cn, ch}});
            }
        }
    }
    return c;
}

void definitions(Element& d, const FbxScene& scene, const Collected& c)
{
    const size_t stacks = scene.stacks().size(), layers = scene.layers().size();
    d.add("Version").i32(100);
    // The leading 1 is the GlobalSettings entry. With 3 nodes, 2 attributes, 1 stack, 1 layer, 2
    // curve nodes and 6 curves the total is 1+3+2+1+1+2+6 = 16. A new kind of object has to be
    // added here as well as to the list below.
    d.add("Count").i32(int(1 + c.nodes.size() + c.attributes + stacks + layers + c.curveNodes.size()
                           + c.curves.size()));
    d.add("ObjectType").str("GlobalSettings").add("Count").i32(1);
    // From here on a type is listed if the scene has objects of it. A template holds the default
    // values for properties that an object's own record leaves out.
    if (!c.nodes.empty()) {
        Element& t = d.add("ObjectType");
        t.str("Model");
        t.add("Count").i32(int(c.nodes.size()));
        Element& pt = t.add("PropertyTemplate");
        pt.str("FbxNode");
        Element& p = pt.add("Properties70");
        P(p, "InheritType", "enum", "", "").i32(0);
        P(p, "DefaultAttributeIndex", "int", "Integer", "").i32(-1);
        double3(P(p, "Lcl Translation", "Lcl Translation", "", "A"), FbxDouble3(0, 0, 0));
        double3(P(p, "Lcl Rotation", "Lcl Rotation", "", "A"), FbxDouble3(0, 0, 0));
        double3(P(p, "Lcl Scaling", "Lcl Scaling", "", "A"), FbxDouble3(1, 1, 1));
        P(p, "Visibility", "Visibility", "", "A").f64(1.0);
    }
    if (c.attributes)
        d.add("ObjectType").str("NodeAttribute").add("Count").i32(int(c.attributes));
    if (stacks) {
        Element& t = d.add("ObjectType");
        t.str("AnimationStack");
        t.add("Count").i32(int(stacks));
        Element& pt = t.add("PropertyTemplate");
        pt.str("FbxAnimStack");
        Element& p = pt.add("Properties70");
        P(p, "Description", "KString", "", "").str("");
        P(p, "LocalStart", "KTime", "Time", "").i64(0);
        P(p, "LocalStop", "KTime", "Time", "").i64(0);
        P(p, "ReferenceStart", "KTime", "Time", "").i64(0);
        P(p, "ReferenceStop", "KTime", "Time", "").i64(0);
    }
    if (layers) {
        Element& t = d.add("ObjectType");
        t.str("AnimationLayer");
        t.add("Count").i32(int(layers));
        Element& pt = t.add("PropertyTemplate");
        pt.str("FbxAnimLayer");
        Element& p = pt.add("Properties70");
        // The layer records in Objects are written without properties, so a reader has these
        // defaults to go by.
        P(p, "Weight", "Number", "", "A").f64(100.0);
        P(p, "Mute", "bool", "", "").i32(0);
        P(p, "Solo", "bool", "", "").i32(0);
        P(p, "Lock", "bool", "", "").i32(0);
        P(p, "BlendMode", "enum", "", "").i32(0);
        P(p, "RotationAccumulationMode", "enum", "", "").i32(0);
        P(p, "ScaleAccumulationMode", "enum", "", "").i32(0);
    }
    if (!c.curveNodes.empty()) {
        Element& t = d.add("ObjectType");
        t.str("AnimationCurveNode");
        t.add("Count").i32(int(c.curveNodes.size()));
        Element& pt = t.add("PropertyTemplate");
        pt.str("FbxAnimCurveNode");
        P(pt.add("Properties70"), "d", "Compound", "", "");
    }
    if (!c.curves.empty())
        d.add("ObjectType").str("AnimationCurve").add("Count").i32(int(c.curves.size()));
}

// Key attributes as runs of equal interpolation: one flags word, four
// data floats and a key count per run.
void keyAttributes(Element& e, const FbxAnimCurve& curve)
{
    // A run covers the keys from its first index up to the first index of the next run, and its
    // kind applies to those keys. The runs must therefore be in ascending order of first.
    const auto& runs = curve.keyInterpolationRuns();
    std::vector<int32_t> flags, counts;
    std::vector<float> data;
    // Weights and velocities of the default tangents, as readers expect them.
    int32_t weightsBits = 0x0F3F0F3F;
    float weights;
    // The float merely carries a bit pattern, which a conversion from the integer would change.
    // Its exponent bits are not all set, so the exporter's test for finite numbers lets it pass.
    std::memcpy(&weights, &weightsBits, sizeof weights);
    const size_t n = curve.keyValues().size();
    for (size_t r = 0; r < runs.size(); ++r) {
        int32_t f = runs[r].kind;
        if (f == FbxAnimCurveDef::eInterpolationCubic)
            f |= 0x00000100;  // automatic tangents
        flags.push_back(f);
        data.insert(data.end(), {0.0f, 0.0f, weights, 0.0f});
        // The last run ends at the number of keys. With 10 keys and runs starting at 0, 4 and 9
        // the counts are 4, 5 and 1, which add up to 10 again.
        counts.push_back(int32_t((r + 1 < runs.size() ? runs[r + 1].first : n) - runs[r].first));
    }
    e.add("KeyAttrFlags").array(ownedI32(std::move(flags)));
    e.add("KeyAttrDataFloat").array(ownedF32(std::move(data)));
    e.add("KeyAttrRefCount").array(ownedI32(std::move(counts)));
}

// Used both for the curve node's properties and for the connections of its curves; the two must
// match, as a reader finds the channel of a curve by this name.
const char* channelName(unsigned ch) { return ch == 0 ? "d|X" : ch == 1 ? "d|Y" : "d|Z"; }

}  // namespace

// Builds the whole document as a tree in memory, for the binary or the ASCII writer to put out.
// The key arrays in it point into the scene's curves without a copy, so the scene must outlive the
// result and its curves must not change before the result is written.
std::vector<Element> buildDocument(const FbxScene& scene, const std::string& fileName, bool binary)
{
    // The clock is read once, so that the header's time stamps and the ASCII CreationTime show the
    // same moment.
    const Stamp st = now();
    const Collected c = collect(scene);
    // The first stack counts as the active one: it supplies the global time span,
    // ActiveAnimStackName and the current take. It is null when the scene has no stacks, and each
    // use below has a fallback for that.
    const FbxAnimStack* firstStack = scene.stacks().empty() ? nullptr : scene.stacks().front();

    std::vector<Element> doc;
    // Appends a top-level element and returns a reference into the vector. The next call may move
    // the elements, so a reference from top must not be used once top is called again.
    auto top = [&doc](const char* name) -> Element& {
        doc.push_back(Element{});
        doc.back().name = name;
        return doc.back();
    };

    headerExtension(top("FBXHeaderExtension"), scene, fileName, st, binary);
    if (binary) {
        static const char fileId[16] = {'\x28', '\xb3', '\x2a', '\xeb', '\xb6', '\x24', '\xcc', '\xc2',
                                        '\xbf', '\xc8', '\xb0', '\x2a', '\xa9', '\x2b', '\xfc', '\xf1'};
        // The length is given because the array has no terminating zero.
        top("FileId").raw(std::string(fileId, 16));
    }
    if (binary) {
        // The file id, this creation time and the footer's id belong
        // together: readers that check one against the others accept this
        // set (the actual time is in FBXHeaderExtension/CreationTimeStamp).
        top("CreationTime").str("1970-01-01 10:00:00:000");
        top("Creator").str(std::string(kKitName) + " " + kKitVersion);
    } else {
        // The same fields as in the header, but year first and with a colon before the
        // milliseconds, so that 7 ms ends the text in ":007".
        const std::string t = std::to_string(st.tm.tm_year + 1900) + "-" + two(st.tm.tm_mon + 1) + "-"
                              + two(st.tm.tm_mday) + " " + two(st.tm.tm_hour) + ":" + two(st.tm.tm_min)
                              + ":" + two(st.tm.tm_sec) + ":" + (st.ms < 10 ? "00" : st.ms < 100 ? "0" : "")
                              + std::to_string(st.ms);
        top("CreationTime").str(t);
        top("Creator").str(std::string(kKitName) + " " + kKitVersion);
    }

    // Global settings: axes, unit, time mode, custom rate and time span.
    {
        const FbxGlobalSettings& gs = scene.GetGlobalSettings();
        Element& g = top("GlobalSettings");
        g.add("Version").i32(1000);
        Element& p = g.add("Properties70");
        // The axes are constants and not read from the scene: up is axis 1 (Y), front is axis 2
        // (Z) and the remaining one is axis 0 (X), each with a positive sign. Coordinates are
        // written as they are, so the scene has to be laid out this way already.
        P(p, "UpAxis", "int", "Integer", "").i32(1);
        P(p, "UpAxisSign", "int", "Integer", "").i32(1);
        P(p, "FrontAxis", "int", "Integer", "").i32(2);
        P(p, "FrontAxisSign", "int", "Integer", "").i32(1);
        P(p, "CoordAxis", "int", "Integer", "").i32(0);
        P(p, "CoordAxisSign", "int", "Integer", "").i32(1);
        P(p, "OriginalUpAxis", "int", "Integer", "").i32(1);
        P(p, "OriginalUpAxisSign", "int", "Integer", "").i32(1);
        P(p, "UnitScaleFactor", "double", "Number", "").f64(gs.GetSystemUnit().GetScaleFactor());
        P(p, "OriginalUnitScaleFactor", "double", "Number", "").f64(gs.GetSystemUnit().GetScaleFactor());
        double3(P(p, "AmbientColor", "ColorRGB", "Color", ""), FbxDouble3(0, 0, 0));
        P(p, "DefaultCamera", "KString", "", "").str("Producer Perspective");
        P(p, "TimeMode", "enum", "", "").i32(int(gs.GetTimeMode()));
        P(p, "TimeProtocol", "enum", "", "").i32(2);
        P(p, "SnapOnFrameMode", "enum", "", "").i32(0);
        // Without a stack, a default-constructed span supplies the two times.
        const FbxTimeSpan span = firstStack ? firstStack->GetLocalTimeSpan() : FbxTimeSpan();
        P(p, "TimeSpanStart", "KTime", "Time", "").i64(span.GetStart().GetFileTime());
        P(p, "TimeSpanStop", "KTime", "Time", "").i64(span.GetStop().GetFileTime());
        // Without a custom rate of its own, the file names the mode's rate here
        // too: readers that do not know a mode (1000 fps, say) fall back to it.
        double customRate = gs.GetCustomFrameRate();
        // A custom rate above zero is kept as it is. With a rate of 0 and a 30 fps mode, 30 is
        // written. The custom and default modes are left out because they name no rate of their
        // own to look up.
        if (customRate <= 0.0 && gs.GetTimeMode() != FbxTime::eCustom && gs.GetTimeMode() != FbxTime::eDefaultMode)
            customRate = FbxTime::GetFrameRate(gs.GetTimeMode());
        P(p, "CustomFrameRate", "double", "Number", "").f64(customRate);
        P(p, "TimeMarker", "Compound", "", "");
        P(p, "CurrentTimeMarker", "int", "Integer", "").i32(-1);
    }

    {
        Element& d = top("Documents");
        d.add("Count").i32(1);
        Element& doc1 = d.add("Document");
        doc1.i64(scene.GetUniqueID()).str(scene.GetName()).str("Scene");
        Element& p = doc1.add("Properties70");
        P(p, "SourceObject", "object", "", "");
        P(p, "ActiveAnimStackName", "KString", "", "").str(firstStack ? firstStack->GetName() : "");
        // The root node gets no Model record. The id 0 stands for it here and as the parent of the
        // top nodes in Connections.
        doc1.add("RootNode").i64(0);
    }
    // References gets no children. The block mark is also set on the other elements here that can
    // end up without any, such as Objects and Connections in an empty scene.
    top("References").block = true;
    definitions(top("Definitions"), scene, c);

    // Objects.
    Element& objects = top("Objects");
    objects.block = true;
    // One record per node with an attribute, under the same test that collect uses for its count;
    // changing one without the other would make Definitions disagree with Objects.
    for (const FbxNode* n : c.nodes) {
        const FbxNodeAttribute* a = n->GetNodeAttribute();
        if (!a)
            continue;
        Element& e = objects.add("NodeAttribute");
        e.i64(a->GetUniqueID()).objectName(a->GetName(), "NodeAttribute").str(modelType(*n));
        // The case reached proves the attribute's type, which is what makes the static_casts to
        // FbxNull and FbxMarker valid.
        switch (a->GetAttributeType()) {
        case FbxNodeAttribute::eNull: {
            Element& p = e.add("Properties70");
            P(p, "Look", "enum", "", "").i32(static_cast<const FbxNull*>(a)->Look.Get());
            e.add("TypeFlags").str("Null");
            break;
        }
        case FbxNodeAttribute::eMarker: {
            Element& p = e.add("Properties70");
            P(p, "Look", "enum", "", "").i32(static_cast<const FbxMarker*>(a)->Look.Get());
            e.add("TypeFlags").str("Marker");
            break;
        }
        case FbxNodeAttribute::eSkeleton:
            e.add("TypeFlags").str("Skeleton");
            break;
        case FbxNodeAttribute::eUnknown: e.block = true; break;
        }
    }
    for (const FbxNode* n : c.nodes) {
        Element& m = objects.add("Model");
        m.i64(n->GetUniqueID()).objectName(n->GetName(), "Model").str(modelType(*n));
        m.add("Version").i32(232);
        Element& p = m.add("Properties70");
        P(p, "InheritType", "enum", "", "").i32(int(n->GetTransformationInheritType()));
        // Index 0 refers to the node's single attribute, which is connected further down. Nodes
        // without one leave the property out and keep the template's -1.
        if (n->GetNodeAttribute())
            P(p, "DefaultAttributeIndex", "int", "Integer", "").i32(0);
        // These are the static values. Animation is not stored here but reaches the same
        // properties through the curve nodes' "OP" connections.
        double3(P(p, "Lcl Translation", "Lcl Translation", "", "A"), n->LclTranslation.Get());
        double3(P(p, "Lcl Rotation", "Lcl Rotation", "", "A"), n->LclRotation.Get());
        double3(P(p, "Lcl Scaling", "Lcl Scaling", "", "A"), n->LclScaling.Get());
        m.add("Shading").boolean(true);
        m.add("Culling").str("CullingOff");
    }
    for (const FbxAnimStack* s : scene.stacks()) {
        Element& e = objects.add("AnimationStack");
        e.i64(s->GetUniqueID()).objectName(s->GetName(), "AnimStack").str("");
        Element& p = e.add("Properties70");
        const FbxTimeSpan span = s->GetLocalTimeSpan();
        P(p, "LocalStart", "KTime", "Time", "").i64(span.GetStart().GetFileTime());
        P(p, "LocalStop", "KTime", "Time", "").i64(span.GetStop().GetFileTime());
        // The reference span repeats the local span, as it does in Takes.
        P(p, "ReferenceStart", "KTime", "Time", "").i64(span.GetStart().GetFileTime());
        P(p, "ReferenceStop", "KTime", "Time", "").i64(span.GetStop().GetFileTime());
    }
    for (const FbxAnimLayer* l : scene.layers()) {
        Element& e = objects.add("AnimationLayer");
        e.i64(l->GetUniqueID()).objectName(l->GetName(), "AnimLayer").str("");
        e.block = true;
    }
    for (const FbxAnimCurveNode* cn : c.curveNodes) {
        Element& e = objects.add("AnimationCurveNode");
        e.i64(cn->GetUniqueID()).objectName(cn->GetName(), "AnimCurveNode").str("");
        Element& p = e.add("Properties70");
        // Three values are written even where a channel has no curve, so that a constant channel
        // is not lost.
        for (unsigned ch = 0; ch < 3; ++ch)
            P(p, channelName(ch), "Number", "", "A").f64(cn->GetChannelValue(ch));
    }
    for (const auto& entry : c.curves) {
        const FbxAnimCurve& curve = *entry.first;
        Element& e = objects.add("AnimationCurve");
        e.i64(curve.GetUniqueID()).objectName(curve.GetName(), "AnimCurve").str("");
        // The curve's default is the value its curve node holds for that channel, the same number
        // as in the property d|X, d|Y or d|Z above.
        e.add("Default").f64(entry.second.first->GetChannelValue(entry.second.second));
        e.add("KeyVer").i32(4008);
        // The array points straight at the curve's key times and owns nothing. Single times
        // elsewhere go through GetFileTime before they are stored; these are passed as the curve
        // keeps them and carry the fileTime mark instead.
        auto times = std::make_shared<Array>();
        times->type = 'l';
        times->count = curve.keyTimes().size();
        times->data = curve.keyTimes().data();
        times->fileTime = true;
        e.add("KeyTime").array(times);
        auto values = std::make_shared<Array>();
        // The type letter sets the width at which the elements are read, 4 bytes for 'f', so it
        // has to fit the type the curve stores.
        values->type = 'f';
        values->count = curve.keyValues().size();
        values->data = curve.keyValues().data();
        e.add("KeyValueFloat").array(values);
        keyAttributes(e, curve);
    }

    // Connections: child first, parent second.
    Element& conn = top("Connections");
    conn.block = true;
    // Both helpers hold conn by reference, so they must not be called after the next top(). "OO"
    // links an object to an object, while "OP" links an object to a named property of its parent.
    auto oo = [&conn](long long child, long long parent) { conn.add("C").str("OO").i64(child).i64(parent); };
    auto op = [&conn](long long child, long long parent, const char* prop) {
        conn.add("C").str("OP").i64(child).i64(parent).str(prop);
    };
    const FbxNode* root = scene.GetRootNode();
    for (const FbxNode* n : c.nodes) {
        const FbxNode* parent = n->GetParent();
        // Top nodes have the unwritten root as their parent and so link to 0 instead of its unique
        // id. The parent of other nodes was collected before them, so its Model record exists.
        oo(n->GetUniqueID(), parent == root ? 0 : parent->GetUniqueID());
        if (const FbxNodeAttribute* a = n->GetNodeAttribute())
            oo(a->GetUniqueID(), n->GetUniqueID());
    }
    for (const FbxAnimStack* s : scene.stacks())
        for (int i = 0; i < s->GetMemberCount(); ++i)
            oo(s->GetMember(i)->GetUniqueID(), s->GetUniqueID());
    for (const FbxAnimCurveNode* cn : c.curveNodes) {
        // A curve node has two parents: the layer it belongs to, and the property of the model
        // that it drives.
        oo(cn->GetUniqueID(), cn->layer()->GetUniqueID());
        op(cn->GetUniqueID(), cn->node()->GetUniqueID(), cn->propertyName());
    }
    for (const auto& entry : c.curves)
        op(entry.first->GetUniqueID(), entry.second.first->GetUniqueID(), channelName(entry.second.second));

    // Takes: one per animation stack.
    Element& takes = top("Takes");
    // Repeats the name given as ActiveAnimStackName, or an empty string when there is no stack.
    takes.add("Current").str(firstStack ? firstStack->GetName() : "");
    for (const FbxAnimStack* s : scene.stacks()) {
        Element& t = takes.add("Take");
        t.str(s->GetName());
        // Derived from the stack's name alone: a stack "Walk" gives "Walk.tak". No such file is
        // created here.
        t.add("FileName").str(std::string(s->GetName()) + ".tak");
        const FbxTimeSpan span = s->GetLocalTimeSpan();
        t.add("LocalTime").i64(span.GetStart().GetFileTime()).i64(span.GetStop().GetFileTime());
        t.add("ReferenceTime").i64(span.GetStart().GetFileTime()).i64(span.GetStop().GetFileTime());
    }
    return doc;
}

}  // namespace fbxkit::detail
