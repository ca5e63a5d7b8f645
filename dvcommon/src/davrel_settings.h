// davrel_settings.h - the settings tree and its stored forms.
//
// A SettingsFile is a node of a tree of named Variant values and named
// sub-trees, addressed by dotted names ("video.codec.bitrate") compared
// without regard to ASCII case. A key keeps the spelling it was first
// inserted with. The same class reads and writes the tree's four stored
// forms: the binary archive (and archive files), the DVF text form, a
// compact JSON form and the write-only firmware blob.
//
// Input from outside (archives, DVF and JSON text) is read with bounds:
// nothing is read beyond the data, counts are checked against the bytes
// that remain, and trees are never nested deeper than kMaxDepth levels.
// A failed read leaves the tree's previous content in place.
#ifndef DAVREL_SETTINGS_H
#define DAVREL_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "davrel_label_list.h"
#include "davrel_nocase.h"
#include "davrel_pool.h"
#include "davrel_variant.h"
#include "dvtypes.h"

namespace davrel {

class SettingsFile
{
public:
    // A hash of the key's bytes with ASCII letters taken as lower case.
    struct CaseInsensitiveHash {
        std::size_t operator()(const std::string& key) const { return nocase::hash(key.data(), key.size()); }
    };
    // Equal length, and every byte pair equal or equal after tolower.
    struct CaseInsensitiveEqual {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return a.size() == b.size() && nocase::equal(a.data(), b.data(), a.size());
        }
    };
    // strcasecmp(a, b) < 0.
    struct CaseInsensitiveLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    // The nodes of both maps come from the small-block pool.
    typedef std::unordered_map<std::string, SettingsFile, CaseInsensitiveHash, CaseInsensitiveEqual,
                               PoolAllocator<std::pair<const std::string, SettingsFile>>>
        SubTreeMap;
    typedef std::unordered_map<std::string, Variant, CaseInsensitiveHash, CaseInsensitiveEqual,
                               PoolAllocator<std::pair<const std::string, Variant>>>
        ValueMap;
    typedef std::map<std::string, Variant, CaseInsensitiveLess> SortedValueMap;

    // No node is ever more than this many levels below its root; input that
    // would nest deeper is refused.
    static constexpr int kMaxDepth = 256;

    // ---- construction ------------------------------------------------------
    SettingsFile();
    SettingsFile(SettingsFile* parent, const std::string& name);
    // A root that loads the file at once: DVF text for a name ending ".dvf",
    // else a binary archive (open). A failure is not reported.
    SettingsFile(const DvString& fileName, bool autoSaveOnExit);
    // Deep copy; the copy is a root without open file.
    SettingsFile(const SettingsFile& other);
    // Takes over values, sub-trees and the open file; the source is left an
    // empty root that keeps its name, file name and encrypted flag.
    SettingsFile(SettingsFile&& other);
    // Erases every value (sub-trees stay) and copies every value of other in.
    SettingsFile& operator=(const SettingsFile& other);
    // With an open file: saves first when autoSaveOnExit and modified.
    ~SettingsFile();

    // ---- names and navigation ---------------------------------------------
    // Splits at the first dot: "" and "." give ("", ""); "a" gives ("a", "");
    // "a." gives ("a", "."); "a.b.c" gives ("a", "b.c"); ".a" gives ("", "a").
    static std::pair<std::string, std::string> splitLabel(const std::string& label);
    // For a root the name; else the parent's getFullName(this name + "." +
    // name). The full name of b under a, asked with "", is "a.b.".
    std::string getFullName(const std::string& name) const;
    SettingsFile& root();
    const SettingsFile& root() const;

    // Empty name parts are skipped: "a.", ".a" and "a..b" find a, a and a.b.
    SettingsFile* findSubTree(const std::string& name, bool create);
    const SettingsFile* findSubTree(const std::string& name) const;
    SettingsFile& findSubTreeRef(const std::string& name);
    // The node itself for "", else the sub-tree, created as needed.
    SettingsFile& subTree(const std::string& name);
    SettingsFile& subTree(const char* name);
    // The node itself for "", else the sub-tree, or one shared, permanently
    // empty tree when it is missing. A null text throws std::logic_error.
    const SettingsFile& subTree(const std::string& name) const;
    const SettingsFile& subTree(const char* name) const;
    // The sub-tree exists and, unless acceptEmpty, holds a value below it.
    bool hasSubTree(const std::string& name, bool acceptEmpty = false) const;
    // Names of the direct sub-trees (as Labels), optionally only those that
    // hold a value somewhere below them.
    LabelList subTrees(bool nonEmptyOnly = false) const;
    // Names of the node's own values (as Labels).
    LabelList settingLabels() const;

    // ---- values -------------------------------------------------------------
    // "a.b.c" is the value c in sub-tree a.b; "a.b." is the value "." there.
    Variant* findValue(const std::string& name, bool create);
    const Variant* findValue(const std::string& name) const;
    // findValue with create; neither marks the tree modified.
    Variant& findValueRef(const std::string& name);
    Variant& operator[](const std::string& name);

    bool hasSetting(const std::string& name) const;
    bool hasSetting(const std::string& prefix, const std::string& name) const;
    // A copy of the value, or an empty Variant; a null text throws
    // std::logic_error.
    Variant setting(const std::string& name) const;
    Variant setting(const char* name) const;
    // The value at prefix + name (no dot inserted), or a copy of def.
    Variant setting(const std::string& prefix, const std::string& name, const Variant& def) const;
    Variant defaultSetting(const std::string& name, const Variant& def) const;
    // DvException 262 "Setting <name> not found" when missing.
    Variant settingThrow(const std::string& name) const;
    const Variant& settingRef(const std::string& name) const;
    // 0 and out = the value, or 262 with out untouched. Null texts count as
    // empty.
    int getSetting(const std::string& name, Variant& out) const;
    int getSetting(const std::string& prefix, const std::string& name, Variant& out) const;
    int getSetting(const char* prefix, const char* name, Variant& out) const;
    // Store a copy of value (sub-trees created as needed); marks modified.
    void setSetting(const std::string& name, const Variant& value);
    void setSetting(const std::string& prefix, const std::string& name, const Variant& value);
    void setSetting(const char* prefix, const char* name, const Variant& value);
    void addSetting(const char* prefix, const char* name, const Variant& value);
    // Nothing for an empty value, else setSetting.
    void setSettingIfValid(const std::string& name, const Variant& value);
    SettingsFile& operator<<(const std::pair<std::string, Variant>& setting);

    // ---- state ----------------------------------------------------------------
    // Number of values in this node and below it (size and count agree).
    std::size_t size() const;
    std::size_t count() const;
    // No value anywhere in this node or below (empty sub-trees do not count).
    bool empty() const;
    // False when a sub-tree below has an empty name, or a value below has an
    // empty name or is empty.
    bool isValid() const;
    bool isModified() const { return m_modified; }
    bool isEncrypted() const { return m_encrypted; }
    // Chooses the archive kind serialize writes: scrambled ("#") or plain ("*").
    void setEncrypted(bool encrypted) { m_encrypted = encrypted; }
    // true: marks this node and its ancestors up to the first modified one;
    // false: clears this node and every modified descendant.
    void setDirty(bool modified);
    void setAutoSaveOnExit(bool autoSave) { m_autoSaveOnExit = autoSave; }
    int getFilename(DvString& fileName) const;

    // ---- bulk operations (counts are of values) -------------------------------
    // Erases the values selected by the prefix label ("a.b": in sub-tree a,
    // every value and whole sub-tree whose name begins with b); "" erases
    // every value. Sub-trees stay.
    int clear(const std::string& prefix = std::string());
    // Dispatcher: null name, "#" + postfix, or a name, with except and exact.
    int clear(const char* name, bool except, bool exact);
    int clearExcept(const std::string& name, bool exact);
    // Removes the one value at exactly that dotted name; 0 or 1.
    int erase(const std::string& name);
    int clearPostfix(const std::string& postfix);
    int clearExceptPostfix(const std::string& postfix);
    // Sets every selected value to a copy of value; "#" + text selects by
    // postfix.
    int updateValues(const std::string& prefix, const Variant& value);
    int updateValuesPostfix(const std::string& postfix, const Variant& value);
    // Copies the selected values into dest under the same dotted names.
    int copyTo(SettingsFile& dest, const std::string& prefix) const;
    // Copies every value the label does not select; "" copies nothing.
    int copyToExcept(SettingsFile& dest, const std::string& label) const;
    // Copies the values whose full names end with postfix; dest's modified
    // flags are not touched.
    int copyToPostfix(SettingsFile& dest, const std::string& postfix) const;
    // Moves every value selected by oldPrefix to newPrefix + (its full name
    // without the first oldPrefix.size() characters).
    void replacePrefix(const std::string& oldPrefix, const std::string& newPrefix);
    void flattened(ValueMap& values, const std::string& prefix) const;
    void getAll(ValueMap& values, const std::string& prefix) const;
    void getAll(SortedValueMap& values, const std::string& prefix) const;
    // Removes, bottom-up, every sub-tree holding no value below it.
    void removeEmptySubTrees();
    // This node's name begins with first (without case) and either rest is
    // empty or the name is exactly as long as first.
    bool subTreeMatches(const std::string& first, const std::string& rest) const;

    // ---- binary archive ---------------------------------------------------------
    // Appends the archive of this node and everything below it.
    void serialize(DvByteArray& bytes) const;
    // Appends the records of this node and below, names preceded by prefix;
    // returns the number of records.
    int serializeSubTree(DvByteArray& bytes, const std::string& prefix) const;
    void serializeSetting(const std::pair<const std::string, Variant>& setting, DvByteArray& bytes,
                          const std::string& prefix) const;
    // Reads the archive that starts at bytes[offset]; returns the bytes
    // consumed. DvException 41 for fewer than 5 bytes, 278 for content that
    // is not a readable archive; std::out_of_range when the records end
    // early. On any failure the tree keeps its previous values.
    int deserialize(const DvByteArray& bytes, int offset = 0);
    // Reads one record at data[offset] (data: the archive's bytes); returns
    // its length.
    int deserializeSetting(const DvByteArray& data, int offset);

    // ---- archive files (results: 0, 262, 269, 270, 271, 278, 287, or the
    //      file layer's) ---------------------------------------------------------------
    int open(const DvString& fileName);
    int create(const DvString& fileName);
    int save();
    // Saves first when auto-save is on and the tree was modified; returns
    // that save's result (0 when there was nothing to save). The file is
    // closed either way.
    int close();
    int import(const DvString& fileName, const std::string& filter);

    // ---- DVF text form -------------------------------------------------------------
    void writeDvfString(const std::string& filter, std::string& out, const std::string& creator) const;
    void writeDvfStringSubTree(const std::string& filter, std::string& out, const std::string& prefix) const;
    int writeDvf(const DvString& fileName, const std::string& filter, const std::string& creator);
    int readDvfString(const std::string& text, const std::string& filter, const std::string& prefix);
    int readDvf(const DvString& fileName, const std::string& filter, const std::string& prefix);

    // ---- JSON form ------------------------------------------------------------------
    // Appends one compact JSON object.
    void writeJsonString(std::string& out) const;
    // 0 done (or empty text), 278 not an object, 271 not read to its end.
    int readJsonString(const std::string& text);
    // Reads the object starting at the "{" at begin (text ends at end) into
    // this node; returns the position after its "}", or null on failure.
    // Members that would nest deeper than kMaxDepth throw DvException 278
    // (readJsonString reports them as 271).
    const char* readJsonStringImpl(const char* begin, const char* end);

    // ---- firmware blob -----------------------------------------------------------------
    // Appends the blob of this node. Values or sub-trees beyond the form's
    // limits throw DvException; nothing is appended then.
    void writeFwBlobContents(DvByteArray& bytes) const;
    int writeFwBlob(const DvString& fileName) const;

    // Direct access to the maps (iteration by the stored forms and tools).
    const SubTreeMap& subTreeMap() const { return *m_subTrees; }
    const ValueMap& valueMap() const { return m_values; }

private:
    pool::Ptr<SubTreeMap> m_subTrees;
    ValueMap m_values;
    SettingsFile* m_parent = nullptr;
    std::string m_name;
    DvFile m_file;
    DvString m_fileName;
    bool m_autoSaveOnExit = false;
    bool m_modified = false;
    bool m_encrypted = true;

    int depth() const;
    SettingsFile* childNamed(const std::string& name) const;
    // The value at the dotted name, created as needed; its node is marked
    // modified.
    Variant& storeSlot(const std::string& name);
    SettingsFile* createChild(const std::string& name);
    void reparentChildren();
    void takeContent(SettingsFile& other);
    void mergeFrom(SettingsFile& other);
    bool fileOpen() const;
    int countBelow() const;
    bool hasValueBelow() const { return countBelow() != 0; }
    int clearWalk(const std::string& label);
    int updateWalk(const std::string& label, const Variant& value);
    int copyWalk(SettingsFile& dest, const std::string& label) const;
    int copyExceptWalk(SettingsFile& dest, const std::string& label) const;
    int clearExceptWalk(const std::string& label);
    int postfixWalk(int op, const std::string& postfix, const Variant* value, SettingsFile* dest);
    int deserializeRecords(const char* data, std::size_t size, std::size_t offset, uint32_t count);
    struct RecordCache {
        std::string path;
        SettingsFile* node = nullptr;
    };
    std::size_t deserializeRecord(const char* data, std::size_t size, std::size_t offset, RecordCache* cache);
    void serializeRecords(DvByteArray& bytes, std::string& prefix, int& records) const;
    void readDvfLine(const std::string& line, const std::string& filter, const std::string& prefix);
    void writeJsonObject(std::string& out) const;
    void writeJsonSubTree(std::string& out, const std::string& name) const;
    const char* readJsonObject(const char* p, const char* end, int depth);
    const char* readJsonArray(const char* p, const char* end, const std::string& name, int depth);
    int saveArchive();
    void closeFile();
};

} // namespace davrel

#endif
