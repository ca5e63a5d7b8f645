/*
 * Builds a settings page with three lists (resolution, frame rate, container) and writes the
 * user's choices back. createPage() reads the stored values through the synchronizer and records
 * for each list which item it shows and whether that item matches the stored value exactly.
 * apply() later asks chosen() list by list whether there is a value to write. These three records
 * are the shared state: createPage() refills them, and until it has run apply() does nothing.
 * Edits in the first two lists are merely reported, while a container change goes through
 * applySuffix() and is stored at once.
 */
#include "videoexportoptionspage.h"

#include "videoencoderformats.h"
#include "videoexportfactory.h"

#include <abstractkorstudioplugininterface.h>

#include <davrel_settingsstore.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

// The frame rates offered, from the settings table.
QList<int> frameRates()
{
    QList<int> rates;
    for (const KorSettingChoice& c : VideoExportFactory::settingsTable().find(QStringLiteral("frameRate"))->values())
        rates << c.value.toInt();
    return rates;
}

} // namespace

VideoExportOptionsPage::VideoExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent)
    : AbstractOptionsPage(parent), m_synchronizer(synchronizer)
{
}

VideoExportOptionsPage::~VideoExportOptionsPage() = default;

QString VideoExportOptionsPage::name() const
{
    return QStringLiteral("Video Export");
}

// apply() also uses this text as the prefix it looks for in lastUsedExporter, so an entry that
// does not start with the current translation is left alone.
QString VideoExportOptionsPage::trName() const
{
    return tr("Video Export");
}

QString VideoExportOptionsPage::category() const
{
    return QStringLiteral("Exporters");
}

QString VideoExportOptionsPage::trCategory() const
{
    return tr("Exporters");
}

QString VideoExportOptionsPage::factoryName() const
{
    return QStringLiteral("Video Export");
}

QWidget* VideoExportOptionsPage::createPage(QWidget* parent)
{
    // Without a synchronizer the stored value is an invalid QVariant, so the page can still be
    // built and shows fallback items.
    auto stored = [this](const char* key) {
        return m_synchronizer ? m_synchronizer->value(QLatin1String(key)) : QVariant();
    };
    auto* page = new QWidget(parent);
    auto* grid = new QGridLayout;

    // Row 0: the resolution.
    m_resolution = Choice();
    m_resolution.stored = stored("targetResolution");
    m_resolution.box = new QComboBox(page);
    for (int i = 0; i < VideoEncoderFormats::resolutionCount(); ++i) {
        const auto size = VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(i));
        // Items are added in table order, so the table index kept as item data equals the row, and
        // the index from storedResolution() can select the row directly.
        m_resolution.box->addItem(QStringLiteral("%1 x %2").arg(size.first).arg(size.second), QVariant(i));
    }
    m_resolution.shownIndex = VideoEncoderFormats::storedResolution(m_resolution.stored);
    m_resolution.exact = VideoEncoderFormats::isTableIndex(m_resolution.stored, VideoEncoderFormats::resolutionCount());
    m_resolution.box->setCurrentIndex(m_resolution.shownIndex);
    auto* resolutionLabel = new QLabel(tr("Resolution"), page);
    resolutionLabel->setBuddy(m_resolution.box);
    grid->addWidget(resolutionLabel, 0, 0);
    grid->addWidget(m_resolution.box, 0, 1);
    // Connected after the filling and setCurrentIndex(), because both can change the current
    // index; connected earlier, opening the page would report an edit.
    connect(m_resolution.box, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);

    // Row 1: the frame rate; a rate not offered shows the nearest one.
    m_frameRate = Choice();
    m_frameRate.stored = stored("frameRate");
    m_frameRate.box = new QComboBox(page);
    const QList<int> rates = frameRates();
    for (int rate : rates)
        m_frameRate.box->addItem(QString::number(rate), QVariant(rate));
    m_frameRate.shownIndex = m_frameRate.box->findData(m_frameRate.stored.toInt(), Qt::UserRole, Qt::MatchExactly);
    // toInt() gives 0 for a value that cannot be converted, so a hit in the list counts as exact
    // only if the type converts to int.
    m_frameRate.exact = m_frameRate.shownIndex >= 0 && m_frameRate.stored.canConvert<int>();
    if (m_frameRate.shownIndex < 0) {
        const int value = m_frameRate.stored.toInt();
        int best = 0;
        // The strict comparison keeps the earlier rate on a tie: with rates 30 and 60 and a stored
        // 45, both are 15 away and 30 is shown.
        for (int i = 1; i < int(rates.size()); ++i)
            if (std::abs(rates[i] - value) < std::abs(rates[best] - value))
                best = i;
        m_frameRate.shownIndex = best;
    }
    m_frameRate.box->setCurrentIndex(m_frameRate.shownIndex);
    auto* frameRateLabel = new QLabel(tr("Exporter frame rate"), page);
    frameRateLabel->setBuddy(m_frameRate.box);
    grid->addWidget(frameRateLabel, 1, 0);
    grid->addWidget(m_frameRate.box, 1, 1);
    connect(m_frameRate.box, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);

    // Row 2: the container; a change updates the file extension at once.
    m_encoder = Choice();
    m_encoder.stored = stored("encoder");
    m_encoder.box = new QComboBox(page);
    for (int i = 0; i < VideoEncoderFormats::formatCount(); ++i)
        m_encoder.box->addItem(VideoEncoderFormats::getFormat(VideoEncoderFormats::Formats(i)).name, QVariant(i));
    m_encoder.shownIndex = VideoEncoderFormats::storedFormat(m_encoder.stored);
    m_encoder.exact = VideoEncoderFormats::isTableIndex(m_encoder.stored, VideoEncoderFormats::formatCount());
    m_encoder.box->setCurrentIndex(m_encoder.shownIndex);
    auto* encoderLabel = new QLabel(tr("Encoder"), page);
    encoderLabel->setBuddy(m_encoder.box);
    grid->addWidget(encoderLabel, 2, 0);
    grid->addWidget(m_encoder.box, 2, 1);
    // Connecting late matters most here, since the slot writes settings: filling the list
    // beforehand must not trigger a store.
    connect(m_encoder.box, &QComboBox::currentIndexChanged, this, &VideoExportOptionsPage::applySuffix);

    // The stretching spacer below the rows takes the spare height and keeps the lists at the top.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0, 2, 1);
    page->setLayout(grid);
    return page;
}

bool VideoExportOptionsPage::chosen(const Choice& choice, bool asInt, QVariant* value)
{
    // On false, *value is left untouched, which apply() relies on for the container.
    const int index = choice.box->currentIndex();
    // A value the list cannot show stays as it is until the user picks an
    // item.
    if (index < 0 || (index == choice.shownIndex && !choice.exact))
        return false;
    // The item data is what gets stored: the table index for resolution and container, the rate
    // itself for the frame rate.
    const QVariant data = choice.box->itemData(index);
    *value = asInt ? QVariant(data.toInt()) : data;
    return true;
}

void VideoExportOptionsPage::apply()
{
    if (!m_synchronizer || !m_resolution.box || !m_frameRate.box || !m_encoder.box)
        return;
    QVariant value;
    if (chosen(m_frameRate, false, &value))
        m_synchronizer->setValue(QStringLiteral("frameRate"), value);
    if (chosen(m_resolution, false, &value))
        m_synchronizer->setValue(QStringLiteral("targetResolution"), value);
    // Starts as the stored value, so when chosen() declines, the extension below still comes from
    // storedFormat() of that value, which is the item the list shows.
    QVariant encoder = m_encoder.stored;
    if (chosen(m_encoder, true, &encoder))
        m_synchronizer->setValue(QStringLiteral("encoder"), encoder);

    QSettings settings;
    const QString last = settings.value(QStringLiteral("lastUsedExporter")).toString();
    const QString name = trName();
    // Rewritten only when this exporter was the last one used; another exporter's entry stays.
    // With the name "Video Export" and an extension of avi the entry becomes "Video Export
    // (*.avi)".
    if (last.startsWith(name, Qt::CaseSensitive)) {
        const QString extension = VideoEncoderFormats::getFormat(VideoEncoderFormats::storedFormat(encoder)).extension;
        const QString failure = davrel::storeSetting(settings.fileName(), QStringLiteral("lastUsedExporter"),
                                                     QStringLiteral("%1 (*.%2)").arg(name, extension));
        if (!failure.isEmpty())
            qWarning("Cannot store the last exporter in %s: %s", qPrintable(settings.fileName()), qPrintable(failure));
    }
}

void VideoExportOptionsPage::applySuffix()
{
    // Storing comes first so that a slot run directly by suffixChanged() already finds the new
    // choice in the settings.
    apply();
    emit suffixChanged();
    emit itemChanged();
}
