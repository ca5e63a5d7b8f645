// davrel_settings.cpp - the settings tree: nodes, names, values, state and
// the bulk operations on prefixes and postfixes.
#include "davrel_settings.h"
#include "davrel_handover.h"

#include "davrel_settings_log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include "davrel_settings_internal.h"
#include "dvexception.h"
#include "dvprintf.h"

namespace davrel {

using settings_detail::endsWithNoCase;
using settings_detail::equalNoCase;
using settings_detail::startsWithNoCase;

// ---- functors ----------------------------------------------------------------

bool SettingsFile::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    // Names that differ only in case are equivalent under this order, so an ordered container that
    // uses it holds one entry for "Host" and "host". The comparison goes through c_str() and
    // therefore ends at an embedded NUL.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// ---- construction ----------------------------------------------------------------

SettingsFile::SettingsFile() : m_subTrees(pool::create<SubTreeMap>()) {}

// Makes a child node. It keeps the bare address of its parent, so a parent whose children come to
// live under another node has to renew these links (reparentChildren).
SettingsFile::SettingsFile(SettingsFile* parent, const std::string& name)
    : m_subTrees(pool::create<SubTreeMap>()), m_parent(parent), m_name(name)
{
}

SettingsFile::SettingsFile(const DvString& fileName, bool autoSaveOnExit) : m_subTrees(pool::create<SubTreeMap>())
{
    m_autoSaveOnExit = autoSaveOnExit;
    if (DvString_endsWith(&fileName, ".dvf", 0))
        readDvf(fileName, std::string(), std::string());
    else
        open(fileName);
}

// Copies the whole branch: emplace runs this constructor again for each child, in place in the new
// map. The copy becomes a root of its own, and m_file is not copied, so the open file stays with
// other.
SettingsFile::SettingsFile(const SettingsFile& other)
    : m_subTrees(pool::create<SubTreeMap>()), m_values(other.m_values), m_parent(nullptr), m_name(other.m_name),
      m_fileName(other.m_fileName), m_autoSaveOnExit(other.m_autoSaveOnExit), m_modified(other.m_modified),
      m_encrypted(other.m_encrypted)
{
    m_subTrees->reserve(other.m_subTrees->size());
    for (const auto& child : *other.m_subTrees) {
        auto it = m_subTrees->emplace(child.first, child.second).first;
        // The child's own copy construction left its parent null; without this link getFullName,
        // root, depth and setDirty would stop at the child.
        it->second.m_parent = this;
    }
    // A tree passed as a queued signal's argument is copied by Qt on the
    // emitting thread and read by the slot on the receiving thread, which Qt
    // orders by its posted-event queue: such a slot calls
    // davrel::handOverAcquire(&tree) first. (The copy of a whole tree, made
    // after its branches' copies, tells it for them all.)
    if (other.m_parent == nullptr)
        davrel::handOverRelease(this);
}

// Takes the content by swapping with the empty map made in the initialiser list, so other keeps a
// usable, empty tree. That allocation comes before anything is taken: if it throws, other is
// unchanged.
SettingsFile::SettingsFile(SettingsFile&& other)
    : m_subTrees(pool::create<SubTreeMap>()), m_parent(nullptr), m_name(other.m_name), m_fileName(other.m_fileName),
      m_autoSaveOnExit(other.m_autoSaveOnExit), m_modified(other.m_modified), m_encrypted(other.m_encrypted)
{
    m_subTrees.swap(other.m_subTrees);
    m_values.swap(other.m_values);
    // The children taken over still hold the address of other as their parent.
    reparentChildren();
    std::swap(m_file.handle, other.m_file.handle);
    std::swap(m_file.path, other.m_file.path);
    std::swap(m_file.text, other.m_file.text);
    std::swap(m_file.lastError, other.m_file.lastError);
    other.m_parent = nullptr;
    // With both flags off, the destructor of other cannot save its emptied tree.
    other.m_autoSaveOnExit = false;
    other.m_modified = false;
}

// Replaces the values below this node but keeps its own name, parent, file and auto-save flag.
// clear removes values, not nodes, so old branches stay behind empty, and references to them
// remain valid.
SettingsFile& SettingsFile::operator=(const SettingsFile& other)
{
    if (&other == this)
        return *this;
    if (&other.root() == &root()) {
        // other lies in this tree: clearing would erase it first
        SettingsFile copy(other);
        clear(std::string());
        // Copying from the detached copy also covers the case where this node lies inside other:
        // copyTo would otherwise walk a tree to which it is adding nodes.
        copy.copyTo(*this, std::string());
    } else {
        clear(std::string());
        other.copyTo(*this, std::string());
    }
    return *this;
}

SettingsFile::~SettingsFile()
{
    if (fileOpen()) {
        if (m_autoSaveOnExit && m_modified) {
            int result = 0;
            try {
                result = save();
            } catch (...) {
                // A destructor is noexcept by default, so an exception that left it would end the
                // process; it becomes an ordinary failure result instead.
                result = 256;
            }
            // a destructor cannot return it: the file keeps its old content,
            // and the failure goes to the journal where the module has one
            if (result != 0 && settings_detail::logAutoSaveFailure)
                settings_detail::logAutoSaveFailure(m_fileName.toStdString(), result);
        }
        DvFile_close(&m_file);
        m_modified = false;
    }
}

bool SettingsFile::fileOpen() const
{
    // DvFile_isOpen is read as a status: 0 means open.
    return DvFile_isOpen(&m_file) == 0;
}

// Direct children are enough. Swapping m_subTrees exchanges the owning pointers, so the child
// nodes keep their addresses and the links from grandchildren to children still hold.
void SettingsFile::reparentChildren()
{
    for (auto& child : *m_subTrees)
        child.second.m_parent = this;
}

// ---- names and navigation --------------------------------------------------------

std::pair<std::string, std::string> SettingsFile::splitLabel(const std::string& label)
{
    // Cuts a label at its first dot, for walks that go down one level per call: "a.b.c" gives
    // {"a", "b.c"}, "a" gives {"a", ""}, and both "" and "." give two empty parts, which select
    // everything at that level.
    if (label.empty() || label == ".")
        return {std::string(), std::string()};
    const std::size_t dot = label.find('.');
    if (dot == std::string::npos)
        return {label, std::string()};
    // "a." gives {"a", "."}, not {"a", ""}. The non-empty rest makes subTreeMatches demand the
    // full name "a", and one level down "." selects everything. A plain "a" would also match a
    // sub-tree "abc".
    if (dot + 1 == label.size())
        return {label.substr(0, dot), std::string(".")};
    return {label.substr(0, dot), label.substr(dot + 1)};
}

// Builds the dotted name from this node upwards. The loop ends before the root's own name is
// added: for node c under b under the root, "x" becomes "b.c.x". An empty name gives "b.c." with
// its trailing dot, which postfixWalk uses as a base.
std::string SettingsFile::getFullName(const std::string& name) const
{
    std::string result = name;
    const SettingsFile* node = this;
    while (node->m_parent != nullptr) {
        result = node->m_name + "." + result;
        node = node->m_parent;
    }
    return result;
}

SettingsFile& SettingsFile::root()
{
    SettingsFile* node = this;
    while (node->m_parent != nullptr)
        node = node->m_parent;
    return *node;
}

const SettingsFile& SettingsFile::root() const
{
    const SettingsFile* node = this;
    while (node->m_parent != nullptr)
        node = node->m_parent;
    return *node;
}

// The root has depth 0 and its children depth 1; createChild and findSubTree measure kMaxDepth on
// this scale.
int SettingsFile::depth() const
{
    int d = 0;
    for (const SettingsFile* node = m_parent; node != nullptr; node = node->m_parent)
        ++d;
    return d;
}

SettingsFile* SettingsFile::childNamed(const std::string& name) const
{
    auto it = m_subTrees->find(name);
    return it == m_subTrees->end() ? nullptr : &it->second;
}

// Answers the existing child of that name or adds one. The limit is checked before the insertion,
// so a refused child leaves the map unchanged.
SettingsFile* SettingsFile::createChild(const std::string& name)
{
    auto it = m_subTrees->find(name);
    if (it != m_subTrees->end())
        return &it->second;
    if (depth() + 1 > kMaxDepth)
        throw DvException(278, DvString("Settings nested too deeply"));
    // Piecewise construction builds the node directly in the map with its parent already set,
    // without a temporary tree that would have to be copied and linked again.
    it = m_subTrees->emplace(std::piecewise_construct, std::forward_as_tuple(name),
                             std::forward_as_tuple(this, name))
             .first;
    return &it->second;
}

// The lookups walk the dot-separated parts of the name one by one, skipping
// empty parts: the same result as the recursive first/rest definition, with
// no recursion over names from outside.
namespace {

// Calls visit for each non-empty part and stops as soon as it answers false, which is then the
// result. "a..b." visits "a" and "b"; an empty path visits nothing and answers true.
template <class Visit>
bool forEachPart(const std::string& path, Visit visit)
{
    std::size_t start = 0;
    const std::size_t n = path.size();
    while (start <= n) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string::npos)
            dot = n;
        if (dot > start) {
            if (!visit(path.substr(start, dot - start)))
                return false;
        }
        // After the last part this becomes n + 1 and ends the loop. After a trailing dot it equals
        // n, which leads to one more round with an empty part, skipped above.
        start = dot + 1;
    }
    return true;
}

// splits a dotted value name into the sub-tree path and the value's own name
void splitValueName(const std::string& name, std::string& path, std::string& valueName)
{
    // A trailing dot belongs to the value: "a.b." means the value named "." in sub-tree "a.b",
    // whereas "a.b.c" means the value "c" there.
    if (!name.empty() && name.back() == '.') {
        path.assign(name, 0, name.size() - 1);
        valueName = ".";
        return;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        path.clear();
        valueName = name;
    } else {
        path.assign(name, 0, dot);
        valueName.assign(name, dot + 1, std::string::npos);
    }
}

} // namespace

// With create set, this answers a node or throws, so callers dereference the result unchecked.
// Without it, the first missing part gives null. An empty name, or one made of dots, gives this
// node.
SettingsFile* SettingsFile::findSubTree(const std::string& name, bool create)
{
    if (create) {
        // a path that would nest too deeply creates none of its sub-trees
        int parts = 0;
        // Counts the parts before anything is created and stops at the first one too many, so a
        // very long path costs no more steps than the depth limit allows.
        forEachPart(name, [&](const std::string&) { return ++parts + depth() <= kMaxDepth; });
        if (parts + depth() > kMaxDepth)
            throw DvException(278, DvString("Settings nested too deeply"));
    }
    SettingsFile* node = this;
    const bool found = forEachPart(name, [&](const std::string& part) {
        SettingsFile* child = node->childNamed(part);
        if (child == nullptr) {
            if (!create)
                return false;
            child = node->createChild(part);
        }
        node = child;
        return true;
    });
    return found ? node : nullptr;
}

const SettingsFile* SettingsFile::findSubTree(const std::string& name) const
{
    // The cast drops const, but with create false the walk neither adds nor changes a node.
    return const_cast<SettingsFile*>(this)->findSubTree(name, false);
}

SettingsFile& SettingsFile::findSubTreeRef(const std::string& name)
{
    return *findSubTree(name, true);
}

// Asking a non-const tree for a missing branch creates it, without marking the tree modified. The
// const overload creates nothing and answers a shared empty tree instead.
SettingsFile& SettingsFile::subTree(const std::string& name)
{
    if (name.empty())
        return *this;
    return *findSubTree(name, true);
}

SettingsFile& SettingsFile::subTree(const char* name)
{
    // Constructing a std::string from a null pointer is undefined behaviour, so null is turned
    // into an exception first.
    if (name == nullptr)
        throw std::logic_error("SettingsFile::subTree: null name");
    return subTree(std::string(name));
}

namespace {
const SettingsFile& sharedEmptyTree()
{
    // One immutable tree stands for every missing branch. A function-local static is initialised
    // once even when several threads arrive together, and it outlives the references handed out
    // during normal running.
    static const SettingsFile empty;
    return empty;
}
} // namespace

const SettingsFile& SettingsFile::subTree(const std::string& name) const
{
    if (name.empty())
        return *this;
    const SettingsFile* node = findSubTree(name);
    // The caller cannot tell a missing branch from an empty one here; hasSubTree with acceptEmpty
    // can.
    return node != nullptr ? *node : sharedEmptyTree();
}

const SettingsFile& SettingsFile::subTree(const char* name) const
{
    if (name == nullptr)
        throw std::logic_error("SettingsFile::subTree: null name");
    return subTree(std::string(name));
}

bool SettingsFile::hasSubTree(const std::string& name, bool acceptEmpty) const
{
    const SettingsFile* node = name.empty() ? this : findSubTree(name);
    if (node == nullptr)
        return false;
    // Without acceptEmpty the branch must hold at least one value at some depth; a node left over
    // after clear does not count.
    return acceptEmpty || !node->empty();
}

// Lists the direct children, in the map's order. The filter looks through all levels, so a child
// without values of its own is listed when a deeper node has one.
LabelList SettingsFile::subTrees(bool nonEmptyOnly) const
{
    LabelList list;
    for (const auto& child : *m_subTrees) {
        if (nonEmptyOnly && child.second.empty())
            continue;
        Label label;
        label = child.first.c_str();
        list.append(label);
    }
    return list;
}

LabelList SettingsFile::settingLabels() const
{
    LabelList list;
    for (const auto& value : m_values) {
        Label label;
        label = value.first.c_str();
        list.append(label);
    }
    return list;
}

// ---- values ------------------------------------------------------------------------

Variant* SettingsFile::findValue(const std::string& name, bool create)
{
    // With create set, missing sub-trees on the path are made as well as the value, which starts
    // as a default Variant. Unlike setSetting and storeSlot, this does not mark the tree modified;
    // a caller that writes through the pointer has to call setDirty for that.
    std::string path;
    std::string valueName;
    splitValueName(name, path, valueName);
    SettingsFile* node = path.empty() ? this : findSubTree(path, create);
    if (node == nullptr)
        return nullptr;
    auto it = node->m_values.find(valueName);
    if (it != node->m_values.end())
        return &it->second;
    if (!create)
        return nullptr;
    return &node->m_values.emplace(valueName, Variant()).first->second;
}

const Variant* SettingsFile::findValue(const std::string& name) const
{
    return const_cast<SettingsFile*>(this)->findValue(name, false);
}

Variant& SettingsFile::findValueRef(const std::string& name)
{
    return *findValue(name, true);
}

// Even reading a missing name this way inserts a value, which size() then counts. Use setting() or
// findValue(name) for a lookup that leaves the tree alone.
Variant& SettingsFile::operator[](const std::string& name)
{
    return *findValue(name, true);
}

bool SettingsFile::hasSetting(const std::string& name) const
{
    return findValue(name) != nullptr;
}

bool SettingsFile::hasSetting(const std::string& prefix, const std::string& name) const
{
    // Prefix and name are joined as they are, without a dot: "net." and "port" find "net.port",
    // while "net" and "port" look for "netport". The other prefix overloads do the same.
    return findValue(prefix + name) != nullptr;
}

// Answers a copy, or a default Variant when the name is missing; hasSetting tells a missing value
// from a stored empty one.
Variant SettingsFile::setting(const std::string& name) const
{
    const Variant* value = findValue(name);
    return value != nullptr ? Variant(*value) : Variant();
}

Variant SettingsFile::setting(const char* name) const
{
    if (name == nullptr)
        throw std::logic_error("SettingsFile::setting: null name");
    return setting(std::string(name));
}

Variant SettingsFile::setting(const std::string& prefix, const std::string& name, const Variant& def) const
{
    const Variant* value = findValue(prefix + name);
    return value != nullptr ? Variant(*value) : Variant(def);
}

// The default stands in for a missing name, not for a stored value that happens to be empty.
Variant SettingsFile::defaultSetting(const std::string& name, const Variant& def) const
{
    const Variant* value = findValue(name);
    return value != nullptr ? Variant(*value) : Variant(def);
}

Variant SettingsFile::settingThrow(const std::string& name) const
{
    return Variant(settingRef(name));
}

// The reference points into the tree and is valid until that value is erased; settingThrow answers
// a copy instead.
const Variant& SettingsFile::settingRef(const std::string& name) const
{
    const Variant* value = findValue(name);
    if (value == nullptr)
        throw DvException(262, DvString(dvprintf("Setting %s not found", name.c_str())));
    return *value;
}

// Reports a missing name with 262, the code settingRef throws, and then leaves out as it was.
int SettingsFile::getSetting(const std::string& name, Variant& out) const
{
    const Variant* value = findValue(name);
    if (value == nullptr)
        return 262;
    out = *value;
    return 0;
}

int SettingsFile::getSetting(const std::string& prefix, const std::string& name, Variant& out) const
{
    return getSetting(prefix + name, out);
}

int SettingsFile::getSetting(const char* prefix, const char* name, Variant& out) const
{
    // A null prefix or name counts as empty text, since a std::string cannot be made from null.
    std::string full = prefix != nullptr ? prefix : "";
    full += name != nullptr ? name : "";
    return getSetting(full, out);
}

// Answers the place for a value that the caller is about to write, so the node is marked modified
// in advance. try_emplace leaves an existing value in place, and the caller sees the old content
// until it assigns.
Variant& SettingsFile::storeSlot(const std::string& name)
{
    std::string path;
    std::string valueName;
    splitValueName(name, path, valueName);
    SettingsFile* node = path.empty() ? this : findSubTree(path, true);
    Variant& slot = node->m_values.try_emplace(valueName).first->second;
    node->setDirty(true);
    return slot;
}

void SettingsFile::setSetting(const std::string& name, const Variant& value)
{
    std::string path;
    std::string valueName;
    splitValueName(name, path, valueName);
    SettingsFile* node = path.empty() ? this : findSubTree(path, true);
    auto it = node->m_values.find(valueName);
    if (it == node->m_values.end())
        node->m_values.emplace(valueName, value);
    else
        it->second = value;
    // Marks the tree even when the new value equals the old one; nothing is compared.
    node->setDirty(true);
}

void SettingsFile::setSetting(const std::string& prefix, const std::string& name, const Variant& value)
{
    setSetting(prefix + name, value);
}

void SettingsFile::setSetting(const char* prefix, const char* name, const Variant& value)
{
    std::string full = prefix != nullptr ? prefix : "";
    full += name != nullptr ? name : "";
    setSetting(full, value);
}

void SettingsFile::addSetting(const char* prefix, const char* name, const Variant& value)
{
    setSetting(prefix, name, value);
}

void SettingsFile::setSettingIfValid(const std::string& name, const Variant& value)
{
    // An empty value is ignored, not stored as a deletion: an existing setting of that name keeps
    // its value.
    if (!value.empty())
        setSetting(name, value);
}

SettingsFile& SettingsFile::operator<<(const std::pair<std::string, Variant>& setting)
{
    setSetting(setting.first, setting.second);
    return *this;
}

// ---- state -------------------------------------------------------------------------

int SettingsFile::countBelow() const
{
    std::size_t n = m_values.size();
    for (const auto& child : *m_subTrees)
        n += static_cast<std::size_t>(child.second.countBelow());
    return static_cast<int>(n);
}

// Counts values at all levels; sub-trees themselves add nothing, so a tree of empty branches has
// size 0.
std::size_t SettingsFile::size() const
{
    std::size_t n = m_values.size();
    for (const auto& child : *m_subTrees)
        n += child.second.size();
    return n;
}

std::size_t SettingsFile::count() const
{
    return size();
}

bool SettingsFile::empty() const
{
    if (!m_values.empty())
        return false;
    for (const auto& child : *m_subTrees)
        if (!child.second.empty())
            return false;
    return true;
}

bool SettingsFile::isValid() const
{
    // Valid means that no value or sub-tree at any level has an empty name and no value is empty.
    // A tree without values passes.
    for (const auto& value : m_values)
        if (value.first.empty() || value.second.empty())
            return false;
    for (const auto& child : *m_subTrees)
        if (child.first.empty() || !child.second.isValid())
            return false;
    return true;
}

// Relies on the rule that a modified node has modified ancestors. Marking can therefore stop at
// the first marked node on the way up, and unmarking can skip clean branches on the way down. Code
// that sets m_modified directly must keep this rule, or changes below would be missed.
void SettingsFile::setDirty(bool modified)
{
    if (modified) {
        for (SettingsFile* node = this; node != nullptr && !node->m_modified; node = node->m_parent)
            node->m_modified = true;
        return;
    }
    if (!m_modified)
        return;
    // Unmarking covers this branch; the ancestors keep their marks, as other branches of theirs
    // may have changed.
    m_modified = false;
    for (auto& child : *m_subTrees)
        if (child.second.m_modified)
            child.second.setDirty(false);
}

int SettingsFile::getFilename(DvString& fileName) const
{
    fileName = m_fileName;
    return 0;
}

// ---- bulk operations ------------------------------------------------------------------

bool SettingsFile::subTreeMatches(const std::string& first, const std::string& rest) const
{
    // While more of the label follows, this part was closed by a dot and must be the whole name:
    // "net.po" enters "net" but not "network". The last part is a mere prefix, so "net" matches
    // both.
    return startsWithNoCase(m_name, first) && (rest.empty() || m_name.size() == first.size());
}

int SettingsFile::clear(const std::string& prefix)
{
    return clearWalk(prefix);
}

// Removes values by label prefix and answers how many. clear("net.po") enters "net" with "po",
// erases values such as "port" there, and empties a sub-tree "pool" by passing it an empty label.
// The emptied nodes stay; removeEmptySubTrees drops them.
int SettingsFile::clearWalk(const std::string& label)
{
    const auto split = splitLabel(label);
    int n = 0;
    for (auto& child : *m_subTrees)
        if (child.second.subTreeMatches(split.first, split.second))
            n += child.second.clearWalk(split.second);
    // While a rest remains, the label points to a deeper level, so no value of this node can
    // match.
    if (split.second.empty()) {
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (startsWithNoCase(it->first, split.first)) {
                it = m_values.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
    }
    if (n != 0)
        setDirty(true);
    return n;
}

// A leading '#' makes the text a postfix, except that with exact set the mark is dropped and the
// text is taken as a full name. Null clears everything when neither flag is set, and otherwise
// does nothing.
int SettingsFile::clear(const char* name, bool except, bool exact)
{
    if (name == nullptr)
        return (!except && !exact) ? clear(std::string()) : 0;
    if (name[0] == '#') {
        const std::string text(name + 1);
        if (!except)
            return exact ? erase(text) : clearPostfix(text);
        return exact ? clearExcept(text, true) : clearExceptPostfix(text);
    }
    const std::string text(name);
    if (!except)
        return exact ? erase(text) : clear(text);
    return clearExcept(text, exact);
}

int SettingsFile::clearExcept(const std::string& name, bool exact)
{
    if (exact) {
        const Variant* kept = name.empty() ? nullptr : findValue(name);
        if (kept == nullptr)
            return clear(std::string());
        // clear destroys the value that kept points to, so it is copied first and stored again
        // afterwards.
        const Variant copy(*kept);
        const int n = clear(std::string());
        setSetting(name, copy);
        // clear counted the kept value too: with five values in the tree it answers 5, but four
        // are really gone. When the name is not found, everything is cleared and the full count is
        // answered.
        return n - 1;
    }
    return clearExceptWalk(name);
}

// The reverse of clearWalk. For "net.po" the walk goes on inside "net", while "network" and the
// other sub-trees are emptied, as are all values of this level. For "net" every sub-tree and value
// starting with it is kept whole. An empty label keeps everything.
int SettingsFile::clearExceptWalk(const std::string& label)
{
    const auto split = splitLabel(label);
    const std::string& first = split.first;
    const std::string& rest = split.second;
    int n = 0;
    for (auto& child : *m_subTrees) {
        SettingsFile& c = child.second;
        if (startsWithNoCase(c.m_name, first)) {
            if (rest.empty())
                continue;
            if (c.m_name.size() == first.size()) {
                n += c.clearExceptWalk(rest);
                continue;
            }
        }
        n += c.clear(std::string());
    }
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (rest.empty() && startsWithNoCase(it->first, first)) {
            ++it;
        } else {
            it = m_values.erase(it);
            ++n;
        }
    }
    if (n != 0)
        setDirty(true);
    return n;
}

// Removes one value by its full name; unlike clear, no prefix matching takes place.
int SettingsFile::erase(const std::string& name)
{
    const auto split = splitLabel(name);
    if (!split.second.empty()) {
        SettingsFile* child = childNamed(split.first);
        return child != nullptr ? child->erase(split.second) : 0;
    }
    // Searches for name, not split.first: for "." splitLabel gives an empty first part, but the
    // value is stored under ".". So erase("a.") finds the value that setSetting("a.", v) stored.
    auto it = m_values.find(name);
    if (it == m_values.end())
        return 0;
    m_values.erase(it);
    setDirty(true);
    return 1;
}

namespace {
// postfixWalk takes these as a plain int. kPostfixUpdate needs its value argument and kPostfixCopy
// its dest; the other two use neither.
enum PostfixOp { kPostfixClear, kPostfixClearExcept, kPostfixUpdate, kPostfixCopy };
}

// One walk for the four postfix operations. The postfix is compared with the full dotted name
// counted from the root, even when the walk starts lower, so it may span levels: ".port" matches
// "net.port" but not a value "port" of the root.
int SettingsFile::postfixWalk(int op, const std::string& postfix, const Variant* value, SettingsFile* dest)
{
    int n = 0;
    for (auto& child : *m_subTrees) {
        SettingsFile* childDest = nullptr;
        // Mirrors each branch in dest before its values are tested, so dest also receives branches
        // in which nothing matches.
        if (op == kPostfixCopy)
            childDest = child.first.empty() ? dest : dest->createChild(child.first);
        n += child.second.postfixWalk(op, postfix, value, childDest);
    }
    const std::string base = getFullName(std::string());
    for (auto it = m_values.begin(); it != m_values.end();) {
        const bool matches = endsWithNoCase(base + it->first, postfix);
        switch (op) {
        case kPostfixClear:
        case kPostfixClearExcept:
            // Clearing erases the matches and clear-except the others; one comparison covers both.
            if (matches == (op == kPostfixClear)) {
                it = m_values.erase(it);
                ++n;
                // erase has already moved the iterator on; the increment at the loop's end would
                // skip a value.
                continue;
            }
            break;
        case kPostfixUpdate:
            if (matches) {
                it->second = *value;
                ++n;
            }
            break;
        default:
            if (matches) {
                auto slot = dest->m_values.find(it->first);
                if (slot == dest->m_values.end())
                    dest->m_values.emplace(it->first, it->second);
                else
                    slot->second = it->second;
                ++n;
            }
            break;
        }
        ++it;
    }
    // A copy leaves this tree unchanged, so it is not marked.
    if (n != 0 && op != kPostfixCopy)
        setDirty(true);
    return n;
}

int SettingsFile::clearPostfix(const std::string& postfix)
{
    return postfixWalk(kPostfixClear, postfix, nullptr, nullptr);
}

int SettingsFile::clearExceptPostfix(const std::string& postfix)
{
    return postfixWalk(kPostfixClearExcept, postfix, nullptr, nullptr);
}

int SettingsFile::updateValuesPostfix(const std::string& postfix, const Variant& value)
{
    return postfixWalk(kPostfixUpdate, postfix, &value, nullptr);
}

int SettingsFile::copyToPostfix(SettingsFile& dest, const std::string& postfix) const
{
    // The cast allows one walk to serve all operations; a copy writes to dest and not to this
    // tree.
    return const_cast<SettingsFile*>(this)->postfixWalk(kPostfixCopy, postfix, nullptr, &dest);
}

int SettingsFile::updateValues(const std::string& prefix, const Variant& value)
{
    if (!prefix.empty() && prefix[0] == '#')
        return updateValuesPostfix(prefix.substr(1), value);
    return updateWalk(prefix, value);
}

// Selects values just as clearWalk does and overwrites them. It adds none, so a prefix without
// matches answers 0 and changes nothing.
int SettingsFile::updateWalk(const std::string& label, const Variant& value)
{
    const auto split = splitLabel(label);
    int n = 0;
    for (auto& child : *m_subTrees)
        if (child.second.subTreeMatches(split.first, split.second))
            n += child.second.updateWalk(split.second, value);
    if (split.second.empty()) {
        for (auto& v : m_values) {
            if (startsWithNoCase(v.first, split.first)) {
                v.second = value;
                ++n;
            }
        }
    }
    if (n != 0)
        setDirty(true);
    return n;
}

namespace {
// Does not mark the tree modified; the callers do that once after their loop.
void storeCopy(SettingsFile::ValueMap& values, const std::string& name, const Variant& value)
{
    auto slot = values.find(name);
    if (slot == values.end())
        values.emplace(name, value);
    else
        slot->second = value;
}
} // namespace

int SettingsFile::copyTo(SettingsFile& dest, const std::string& prefix) const
{
    return copyWalk(dest, prefix);
}

// Merges the values that clearWalk would select into dest, under their names relative to this
// node: the prefix is not cut off, and other values of dest stay. dest should lie outside the tree
// being walked, since new nodes or values could otherwise enter the maps under iteration.
int SettingsFile::copyWalk(SettingsFile& dest, const std::string& label) const
{
    const auto split = splitLabel(label);
    int n = 0;
    for (const auto& child : *m_subTrees) {
        if (!child.second.subTreeMatches(split.first, split.second))
            continue;
        // A child with an empty name adds no level: its values go straight into dest.
        SettingsFile* childDest = child.first.empty() ? &dest : dest.createChild(child.first);
        n += child.second.copyWalk(*childDest, split.second);
    }
    if (split.second.empty()) {
        int copied = 0;
        for (const auto& v : m_values) {
            if (startsWithNoCase(v.first, split.first)) {
                storeCopy(dest.m_values, v.first, v.second);
                ++copied;
            }
        }
        if (copied != 0)
            dest.setDirty(true);
        n += copied;
    }
    return n;
}

int SettingsFile::copyToExcept(SettingsFile& dest, const std::string& label) const
{
    // An empty prefix matches everything, so nothing is left to copy; returning here also avoids
    // building empty branches in dest.
    if (label.empty())
        return 0;
    return copyExceptWalk(dest, label);
}

int SettingsFile::copyExceptWalk(SettingsFile& dest, const std::string& label) const
{
    const auto split = splitLabel(label);
    const std::string& first = split.first;
    const std::string& rest = split.second;
    int n = 0;
    for (const auto& child : *m_subTrees) {
        SettingsFile* childDest = child.first.empty() ? &dest : dest.createChild(child.first);
        // A matching branch is left out whole when the label ends here. With a rest, part of it
        // may still be wanted, so the walk continues inside with that rest.
        if (child.second.subTreeMatches(first, rest)) {
            if (!rest.empty())
                n += child.second.copyExceptWalk(*childDest, rest);
        } else {
            n += child.second.copyTo(*childDest, std::string());
        }
    }
    int copied = 0;
    for (const auto& v : m_values) {
        if (rest.empty() && startsWithNoCase(v.first, first))
            continue;
        storeCopy(dest.m_values, v.first, v.second);
        ++copied;
    }
    if (copied != 0)
        dest.setDirty(true);
    return n + copied;
}

// Renames by prefix: with "net." and "lan.", "net.port" has the tail "port" and becomes
// "lan.port". Old nodes stay behind empty.
void SettingsFile::replacePrefix(const std::string& oldPrefix, const std::string& newPrefix)
{
    SettingsFile scratch;
    // The matches are set aside and cleared before any new name is stored. Renaming in place could
    // meet its own results again, as when "a" becomes "ab".
    copyTo(scratch, oldPrefix);
    clear(oldPrefix);
    ValueMap flat;
    scratch.flattened(flat, std::string());
    for (const auto& v : flat) {
        // Matching ignores case but not length, so cutting by the old prefix's length fits
        // whatever the spelling. A value named exactly like the prefix has an empty tail and takes
        // the new prefix as its name.
        const std::string tail = v.first.size() > oldPrefix.size() ? v.first.substr(oldPrefix.size()) : std::string();
        setSetting(newPrefix + tail, v.second);
    }
}

// Adds all values under full dotted names, relative to this node, to what the map already holds;
// an equal name is overwritten. Each level passes its prefix down: "" becomes "net." for child
// "net", whose "port" is stored as "net.port".
void SettingsFile::flattened(ValueMap& values, const std::string& prefix) const
{
    for (const auto& v : m_values) {
        const std::string name = prefix + v.first;
        auto slot = values.find(name);
        if (slot == values.end())
            values.emplace(name, v.second);
        else
            slot->second = v.second;
    }
    for (const auto& child : *m_subTrees)
        child.second.flattened(values, prefix + child.first + ".");
}

void SettingsFile::getAll(ValueMap& values, const std::string& prefix) const
{
    flattened(values, prefix);
}

void SettingsFile::getAll(SortedValueMap& values, const std::string& prefix) const
{
    ValueMap flat;
    flattened(flat, prefix);
    for (const auto& v : flat) {
        auto slot = values.find(v.first);
        if (slot == values.end())
            values.emplace(v.first, v.second);
        else
            slot->second = v.second;
    }
}

void SettingsFile::removeEmptySubTrees()
{
    for (auto it = m_subTrees->begin(); it != m_subTrees->end();) {
        // Children are pruned first, so a branch that contains nothing but empty branches
        // disappears in the same pass. References to removed nodes become invalid.
        it->second.removeEmptySubTrees();
        if (it->second.m_values.empty() && it->second.m_subTrees->empty())
            it = m_subTrees->erase(it);
        else
            ++it;
    }
}

// Exchanges values and sub-trees, so other receives the old content. Names, files, parents and
// modified flags stay with their nodes; a caller that wants the change recorded has to call
// setDirty. Neither node may lie inside the other, or a branch would end up containing itself.
void SettingsFile::takeContent(SettingsFile& other)
{
    m_subTrees.swap(other.m_subTrees);
    m_values.swap(other.m_values);
    reparentChildren();
    other.reparentChildren();
}

} // namespace davrel
