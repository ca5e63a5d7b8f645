// SheetExport::finalize: the Markers sheet, the shared strings and the
// workbook-level parts, then the xlsx package itself.

#include "sheetexport.h"

#include "sheetwriter.h"
#include "xlsxzipwriter.h"

#include <davrel_safewrite.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

using namespace sheetxml;

namespace {

// Opens the parts that assemblePackage() streams to disk. The constant parts below carry their own
// copy because they go into the package whole.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The entry point of the package: a reader finds the workbook and the two property parts from
// here. The targets are relative to the package root and must match the entry names used in
// assemblePackage().
const char kRootRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
    "core-properties\" Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "extended-properties\" Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// The core properties are cut in three so that the time can be put in twice, as created and as
// modified.
const char kCoreHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:creator>Davrel Kor Sheet Export</dc:creator><cp:lastModifiedBy>Davrel Kor Sheet Export</cp:lastModifiedBy>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">";
const char kCoreMiddle[] = "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
const char kCoreTail[] = "</dcterms:modified></cp:coreProperties>";

// Cells choose a format by its position in cellXfs: 0 is the plain one and 1 the date format,
// which points to numFmtId 166 above. Reordering the entries would change the look of cells that
// refer to them, and each count attribute must follow its list.
const char kStyles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac x16r2\" "
    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
    "xmlns:x16r2=\"http://schemas.microsoft.com/office/spreadsheetml/2015/02/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"166\" formatCode=\"dd/mmm/yyyy\\ hh:mm:ss;@\"/></numFmts>"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/>"
    "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "<extLst>"
    "<ext uri=\"{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}\" "
    "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
    "<x14:slicerStyles defaultSlicerStyle=\"SlicerStyleLight1\"/></ext>"
    "<ext uri=\"{9260A510-F301-46a8-8635-F512D64BE5F5}\" "
    "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\">"
    "<x15:timelineStyles defaultTimelineStyle=\"TimeSlicerStyleLight1\"/></ext>"
    "</extLst></styleSheet>";

// The theme helpers are macros rather than functions so that their text joins the neighbouring
// string literals at compile time. The width is in EMU, 12700 to a point, so 9525 is 0.75 pt and
// 25400 is 2 pt.
#define THEME_LINE(w)                                                                                                 \
    "<a:ln w=\"" w "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"              \
    "</a:solidFill><a:prstDash val=\"solid\"/></a:ln>"
#define THEME_SOLID "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
// The first argument is the tint at the start of the gradient, the second the shade at its end,
// both in thousandths of a percent: 50000 means 50%.
#define THEME_GRADIENT(a, b)                                                                                          \
    "<a:gradFill rotWithShape=\"1\"><a:gsLst>"                                                                        \
    "<a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:tint val=\"" a "\"/><a:satMod val=\"300000\"/></a:schemeClr></a:gs>" \
    "<a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:shade val=\"" b "\"/><a:satMod val=\"200000\"/>"              \
    "</a:schemeClr></a:gs></a:gsLst><a:lin ang=\"16200000\" scaled=\"1\"/></a:gradFill>"

// The fill, line, effect and background lists hold three entries each, the least the theme schema
// allows, so none can be dropped.
const char kTheme[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office 2006\">"
    "<a:themeElements><a:clrScheme name=\"Office\">"
    "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
    "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>"
    "<a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1><a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2>"
    "<a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3><a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4>"
    "<a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5><a:accent6><a:srgbClr val=\"F79646\"/></a:accent6>"
    "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink><a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink>"
    "</a:clrScheme>"
    "<a:fontScheme name=\"Office\">"
    "<a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
    "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
    "</a:fontScheme>"
    "<a:fmtScheme name=\"Office\">"
    "<a:fillStyleLst>" THEME_SOLID THEME_GRADIENT("50000", "100000") THEME_GRADIENT("100000", "99000")
    "</a:fillStyleLst>"
    "<a:lnStyleLst>" THEME_LINE("9525") THEME_LINE("25400") THEME_LINE("38100") "</a:lnStyleLst>"
    "<a:effectStyleLst>"
    "<a:effectStyle><a:effectLst/></a:effectStyle>"
    "<a:effectStyle><a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"23000\" dir=\"5400000\" rotWithShape=\"0\">"
    "<a:srgbClr val=\"000000\"><a:alpha val=\"35000\"/></a:srgbClr></a:outerShdw></a:effectLst></a:effectStyle>"
    "<a:effectStyle><a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"23000\" dir=\"5400000\" rotWithShape=\"0\">"
    "<a:srgbClr val=\"000000\"><a:alpha val=\"35000\"/></a:srgbClr></a:outerShdw></a:effectLst></a:effectStyle>"
    "</a:effectStyleLst>"
    "<a:bgFillStyleLst>" THEME_SOLID THEME_GRADIENT("40000", "99000") THEME_GRADIENT("80000", "30000")
    "</a:bgFillStyleLst>"
    "</a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";

#undef THEME_LINE
#undef THEME_SOLID
#undef THEME_GRADIENT

// Closes a part written here, checking the flush.
void finishPart(SheetStream& file)
{
    // Buffered data may fail to reach the disk only at this point, so the result has to be checked
    // before the part is packed.
    if (!file.finish())
        throw std::runtime_error(file.errorString().toLatin1().toStdString());
}

std::runtime_error packageError(const char* text, const QString& reason)
{
    // Gives "text: reason", or the text alone when there is no reason. The string is UTF-8, which
    // is how finalize() reads it back. The exception is returned, not thrown, so that the throw
    // stays visible at the call.
    std::string t = QObject::tr(text).toStdString();
    if (!reason.isEmpty())
        t += ": " + reason.toStdString();
    return std::runtime_error(t);
}

// A new, unused name beside the target; the file is created (empty) so that
// no other writer can take it.
QString reserveSibling(const QString& target)
{
    // Must hold exactly the 36 characters that bounded(36) below can index, 0 to 35.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]);
        const QString name = QFile::decodeName(QByteArray::fromStdString(davrel::siblingName(
            QFile::encodeName(target).toStdString(), ".tmp-" + suffix.toStdString())));
        QFile f(name);
        // NewOnly makes the open fail if the name exists, so testing and taking the name are one
        // step. The file is closed on return but stays on disk, and the caller has to remove or
        // rename it.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        reason = f.errorString();
        // Another name helps only when this one was already taken. In other cases, such as a
        // folder that cannot be written, each further attempt would fail the same way, so the loop
        // stops and the last reason is reported.
        if (f.error() != QFileDevice::OpenError || QFileInfo::exists(name) == false)
            break;
    }
    throw packageError("Could not create final xlsx file", reason);
}

} // namespace

// Writes the collected markers in one go at the end of the export, one row per marker under a
// header. The sheet number is fixed at 2 because assemblePackage() lists Markers directly after
// General Information. The size passed on counts the header: three markers give 4 rows of 2
// columns.
void SheetExport::writeMarkersSheet()
{
    SheetStream f;
    f.setDeflated(true);
    createSheetFile(f, 2, tempFolder, int(markers.size()) + 1, 2);
    put(f, "<sheetData>");
    // No row is open yet, so there is none to close; the rows in the loop pass true.
    newRow(f, 1, 2, false);
    writeString(f, 1, 1, QStringLiteral("Frame"));
    writeString(f, 1, 2, QStringLiteral("Marker Text"));
    for (qsizetype i = 0; i < markers.size(); ++i) {
        // Row numbers start at 1 and the header takes the first, so marker 0 goes to row 2.
        const int row = int(i) + 2;
        newRow(f, row, 2, true);
        writeInt(f, row, 1, markers[i].first);
        writeString(f, row, 2, markers[i].second);
    }
    finishSheet(f);
}

// Builds the package in an order that matters: first the sheet that still adds strings, then the
// string table, the parts that list the sheets, the end of the data sheets, and last the zip file.
// A failure at any step leaves by exception, which finalize() turns into errorText.
void SheetExport::assemblePackage()
{
    // Must come before sharedStrings.xml is written, since the marker texts and headers are string
    // cells and go through the shared table too.
    if (sheetEnabled[kMarkersSwitch])
        writeMarkersSheet();

    char number[32];
    {
        SheetStream ss;
        createBasic(ss, tempFolder + QStringLiteral("sharedStrings.xml"));
        put(ss, kDeclaration);
        put(ss, "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"");
        // Counts the cells that use a string, while uniqueCount below is the size of the table: a
        // text stored once and used by three cells adds 3 here and 1 there. The buffer is filled
        // while the arguments are evaluated, so it is ready when put() reads it.
        put(ss, number, std::size_t(formatInt(stringCellCount, number)));
        put(ss, "\" uniqueCount=\"");
        put(ss, number, std::size_t(formatInt(sharedStrings.size(), number)));
        put(ss, "\">");
        // String cells refer to these entries by position, so they must be written in table order
        // with none left out.
        for (const QString& s : sharedStrings) {
            // Without the preserve attribute a reader may drop spaces at the ends of a text;
            // cellText() reports when it is needed.
            bool preserve = false;
            const QByteArray text = cellText(s, &preserve);
            put(ss, preserve ? "<si><t xml:space=\"preserve\">" : "<si><t>");
            put(ss, text);
            put(ss, "</t></si>");
        }
        put(ss, "</sst>");
        finishPart(ss);
    }

    // nextSheetNumber is the next free number and starts at 1, so S is the number of sheets: with
    // 7 sheets it stands at 8.
    const int S = nextSheetNumber - 1;
    char count[32];
    formatInt(S, count);
    // These four stay open side by side because addSheet() is given all of them for each sheet.
    SheetStream workbook, contentTypes, app, rels;
    createBasic(workbook, tempFolder + QStringLiteral("workbook.xml"));
    createBasic(contentTypes, tempFolder + QStringLiteral("[Content_Types].xml"));
    createBasic(app, tempFolder + QStringLiteral("app.xml"));
    createBasic(rels, tempFolder + QStringLiteral("workbook.xml.rels"));

    put(workbook, kDeclaration);
    put(workbook, "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                  "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
                  "<workbookPr defaultThemeVersion=\"124226\"/>"
                  "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
                  "windowHeight=\"9660\"/></bookViews><sheets>");
    put(contentTypes, kDeclaration);
    put(contentTypes,
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    put(app, kDeclaration);
    put(app, "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
             "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
             "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
             "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
             "</vt:variant><vt:variant><vt:i4>");
    // The sheet count appears here and again as the size of the title list, and both must agree
    // with the titles that follow.
    put(app, count);
    put(app, "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"");
    put(app, count);
    put(app, "\" baseType=\"lpstr\">");
    put(rels, kDeclaration);
    put(rels, "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");

    // addSheet() moves n on for each sheet that is switched on, so the order of these calls sets
    // the numbering and must match the numbers the sheet files were given.
    int n = 1;
    addSheet(true, n, "General Information", workbook, contentTypes, app, rels);
    addSheet(sheetEnabled[kMarkersSwitch], n, "Markers", workbook, contentTypes, app, rels);
    // Slot 0 of sheetEnabled is the Markers switch, so data sheet d uses slot d + 1:
    // SegmentOriQuat, sheet 0, reads slot 1.
    for (int d = 0; d < DataSheetCount; ++d)
        addSheet(sheetEnabled[d + 1], n, dataSheetTitle(d), workbook, contentTypes, app, rels);
    // With S = 7, n must end at 8. Otherwise the workbook would name sheets that have no file, or
    // leave some out, so the export stops before any package is made.
    if (n != S + 1)
        throw std::runtime_error(QObject::tr("The sheets counted do not match the sheets written").toStdString());

    put(workbook, "</sheets><calcPr calcId=\"124519\"/></workbook>");
    finishPart(workbook);
    // The part names are absolute within the package and must match the zip entries added below.
    put(contentTypes,
        "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "</Types>");
    finishPart(contentTypes);
    put(app, "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
             "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
             "<AppVersion>12.0000</AppVersion></Properties>");
    finishPart(app);
    const char* const relTypes[3][2] = {{"theme", "theme/theme1.xml"},
                                        {"styles", "styles.xml"},
                                        {"sharedStrings", "sharedStrings.xml"}};
    // These relationships take the ids after the sheet count, which keeps them apart from the
    // sheet numbers: with S = 7, theme is rId8, styles rId9 and sharedStrings rId10. The targets
    // are relative to the xl folder.
    for (int k = 0; k < 3; ++k) {
        put(rels, "<Relationship Id=\"rId");
        put(rels, number, std::size_t(formatInt(S + 1 + k, number)));
        put(rels, "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
        put(rels, relTypes[k][0]);
        put(rels, "\" Target=\"");
        put(rels, relTypes[k][1]);
        put(rels, "\"/>");
    }
    put(rels, "</Relationships>");
    finishPart(rels);

    // The data sheets were open for the whole export and must be complete on disk before they are
    // read into the package. The loop also passes the sheets that are switched off, so
    // finishSheet() has to accept a stream that was never opened.
    for (SheetStream& f : sheetFiles)
        finishSheet(f);

    // The package: under a temporary name beside the target, renamed over it
    // only when complete; a device is written directly.
    fileName = QFileInfo(fileName).absoluteFilePath();
    const QFileInfo target(fileName);
    // True for a target that exists but is no regular file, such as /dev/null; a rename would
    // replace the device itself. A target that does not exist yet takes the normal path through a
    // temporary name.
    const bool direct = target.exists() && !target.isFile();
    const QString writePath = direct ? fileName : reserveSibling(fileName);
    // Removes the half-made package when an exception leaves this function. The path is empty for
    // a direct write, so the target itself is not deleted. It is declared before zip and therefore
    // destroyed after it, so the file is removed only once the writer is gone.
    struct Discard {
        QString path;
        ~Discard()
        {
            if (!path.isEmpty())
                QFile::remove(path);
        }
    } discard{direct ? QString() : writePath};

    XlsxZipWriter zip;
    if (!zip.open(QDir::toNativeSeparators(writePath), 6))
        throw packageError("Could not create final xlsx file", zip.errorString());

    // Taken once, so created and modified are equal. The time is UTC, as the literal Z at the end
    // states.
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'")).toLatin1();
    // Writes one entry from pieces held in memory. After the first failure the remaining calls are
    // skipped, closeEntry() included, so they cannot replace the error text that is reported.
    auto fixedEntry = [&zip](const char* name, std::initializer_list<QByteArray> pieces) {
        bool ok = zip.openEntry(name);
        for (const QByteArray& p : pieces)
            ok = ok && zip.write(p.constData(), std::size_t(p.size()));
        ok = ok && zip.closeEntry();
        if (!ok)
            throw packageError("Could not add contents to xlsx file", zip.errorString());
    };
    fixedEntry("_rels/.rels", {QByteArray(kRootRels)});
    fixedEntry("docProps/core.xml",
               {QByteArray(kCoreHead), time, QByteArray(kCoreMiddle), time, QByteArray(kCoreTail)});
    fixedEntry("xl/styles.xml", {QByteArray(kStyles)});
    fixedEntry("xl/theme/theme1.xml", {QByteArray(kTheme)});

    // The temporary folder is flat; the place of each part within the package is set only by the
    // entry name given here.
    addFileToZip(zip, "[Content_Types].xml", tempFolder + QStringLiteral("[Content_Types].xml"));
    addFileToZip(zip, "docProps/app.xml", tempFolder + QStringLiteral("app.xml"));
    addFileToZip(zip, "xl/_rels/workbook.xml.rels", tempFolder + QStringLiteral("workbook.xml.rels"));
    addFileToZip(zip, "xl/sharedStrings.xml", tempFolder + QStringLiteral("sharedStrings.xml"));
    addFileToZip(zip, "xl/workbook.xml", tempFolder + QStringLiteral("workbook.xml"));
    // Sheet files are numbered from 1 to S without gaps, so each number needs a file in the
    // temporary folder.
    for (int k = 1; k <= S; ++k) {
        const QByteArray entry = "xl/worksheets/sheet" + QByteArray::number(k) + ".xml";
        const QString sheet = tempFolder + QStringLiteral("sheet%1.xml").arg(k);
        addFileToZip(zip, entry.constData(), sheet);
        // The sheet is in the package now: the disk need not hold it twice.
        QFile::remove(sheet);
    }
    // Closing writes the central directory at the end of the archive, without which the file
    // cannot be opened as a zip. It therefore has to succeed before the old file is replaced.
    if (!zip.close())
        throw packageError("Could not create final xlsx file", zip.errorString());

    if (!direct) {
        // Synced (the zip writer's close did so), given the old file's mode
        // (or a narrower one), renamed, and its folder synced.
        bool renamed = false;
        // The return value is 0 or an errno code. The renamed flag is separate because the call
        // can still fail after the rename, while syncing the folder.
        const int reason = davrel::replaceWith(QFile::encodeName(writePath).toStdString(),
                                               QFile::encodeName(fileName).toStdString(), &renamed);
        // Once renamed, the temporary name is gone and there is nothing left to discard. This must
        // come before the throw below; if the rename failed, the path stays set and the temporary
        // file is removed.
        if (renamed)
            discard.path.clear();
        // When renamed is true, the export is reported as failed although the new file already
        // stands in place of the old one.
        if (reason != 0)
            throw packageError(renamed ? "The xlsx file is in place, but its folder could not be synced"
                                       : "Could not create final xlsx file",
                               QString::fromLocal8Bit(std::strerror(reason)));
    }
}

// Ends the export in one of three ways: an abort drops everything and counts as success, a call
// without a prepared export fails, and otherwise the package is built and exceptions become
// errorText. Each way leaves initialized false, so a further export needs initialize() again.
bool SheetExport::finalize(bool aborted)
{
    // Tested before initialized, so aborting also succeeds, and still cleans up, when no export
    // was prepared.
    if (aborted) {
        // Nothing is written; an existing file stays as it was.
        initialized = false;
        cleanup();
        return true;
    }
    if (!initialized) {
        errorText = QObject::tr("Export was not initialized");
        cleanup();
        return false;
    }
    // Cleared before the work starts, so that a failed attempt cannot be repeated on streams and
    // sheet files that are already partly used up.
    initialized = false;
    try {
        assemblePackage();
        // Runs only after the package is in place, because the package is built from the files
        // that this removes.
        cleanup();
        errorText.clear();
        return true;
    } catch (const std::bad_alloc& e) {
        // Running out of memory has a handler of its own because bad_alloc is not a runtime_error,
        // and here the user can do something: export less data.
        errorText = QObject::tr("Exception encountered: %1\nYou could retry with a smaller data set.\nMemory cleanup "
                                "may take a while.")
                        .arg(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        // The errors thrown by assemblePackage() and its helpers arrive here with their message.
        errorText = QObject::tr("Exception encountered: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        // Catches whatever else is thrown, so that no exception reaches the host.
        errorText = QObject::tr("Unknown exception encountered");
    }
    // The temporary folder stays until the exporter is destroyed.
    for (SheetStream& f : sheetFiles)
        if (f.isOpen())
            f.close();
    // Reached only from the handlers, so errorText has been set by now.
    return false;
}
