#include "utils.h"

#include <QApplication>
#include <QBitmap>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStyle>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace dv::ui::utils {

namespace {

QString themeIconPath(const QString& folder, const QString& name)
{
    return QStringLiteral(":/icons/%1/24x24/actions/%2/%3.svg").arg(QIcon::themeName(), folder, name);
}

QIcon withBadge(const QIcon& icon, QStyle::StandardPixmap badge, const QSize& size)
{
    QPixmap result = icon.pixmap(size, QIcon::Normal, QIcon::Off);
    if (result.isNull())
        return QIcon();
    const int side = size.width() / 3;
    QStyle* style = QApplication::style();
    if (style && side > 0) {
        const QPixmap badgePixmap = style->standardIcon(badge).pixmap(QSize(side, side));
        QPainter painter(&result);
        painter.drawPixmap(size.width() - side, size.height() - side, badgePixmap);
    }
    return QIcon(result);
}

// The least contrast against its background at which a control can be
// seen (WCAG 2's figure for graphical objects).
constexpr double kMinimumIconContrast = 3.0;

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// colour when it reaches the least contrast against background, else the
// palette's colour nearest to it (in RGB) that does.
QColor visibleColour(const QColor& colour, const QColor& background, const QPalette& palette)
{
    if (contrastRatio(colour, background) >= kMinimumIconContrast)
        return colour;
    QColor best;
    int bestDistance = 0;
    // The enabled groups' colours only: the disabled ones are for disabled
    // icons (which take a colour that shows), and an enabled icon in one
    // of them would look disabled.
    const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive};
    for (const QPalette::ColorGroup group : groups) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            if (role == QPalette::NoRole)
                continue;
            const QColor candidate = palette.color(group, QPalette::ColorRole(role));
            if (contrastRatio(candidate, background) < kMinimumIconContrast)
                continue;
            const int dr = candidate.red() - colour.red();
            const int dg = candidate.green() - colour.green();
            const int db = candidate.blue() - colour.blue();
            const int distance = dr * dr + dg * dg + db * db;
            if (!best.isValid() || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
    }
    return best.isValid() ? best : colour;
}

} // namespace

SvgIconEngine::SvgIconEngine() : m_renderer(std::make_unique<QSvgRenderer>()) {}

SvgIconEngine::SvgIconEngine(const QColor& colour) : m_renderer(std::make_unique<QSvgRenderer>()), m_colour(colour)
{
}

SvgIconEngine::SvgIconEngine(const QString& fileName, const QSize& size) : SvgIconEngine()
{
    addFile(fileName, size, QIcon::Normal, QIcon::Off);
}

SvgIconEngine::SvgIconEngine(const SvgIconEngine& other)
    : QIconEngine(other), m_renderer(std::make_unique<QSvgRenderer>()), m_files(other.m_files),
      m_colour(other.m_colour)
{
}

SvgIconEngine::~SvgIconEngine() = default;

void SvgIconEngine::addFile(const QString& fileName, const QSize&, QIcon::Mode mode, QIcon::State)
{
    m_files[mode] = fileName;
}

void SvgIconEngine::loadFile(const QString& fileName)
{
    addFile(fileName, QSize(), QIcon::Normal, QIcon::Off);
}

QString SvgIconEngine::key() const
{
    return QStringLiteral("dv::ui::utils::SvgIconEngine::SvgIconEngine");
}

QIconEngine* SvgIconEngine::clone() const
{
    return new SvgIconEngine(*this);
}

QString SvgIconEngine::iconName()
{
    const auto it = m_files.find(QIcon::Normal);
    if (it == m_files.end())
        return QString();
    return QFileInfo(it->second).completeBaseName();
}

QColor SvgIconEngine::getIconColor(QIcon::Mode mode, QIcon::State) const
{
    if (m_colour.isValid())
        return m_colour;
    const QPalette palette = QGuiApplication::palette();
    const bool dark = QIcon::themeName() == QLatin1String("dark");
    QColor colour;
    switch (mode) {
    case QIcon::Disabled:
        // The disabled controls' text colour: it stands out from the window
        // and the buttons and differs from the normal and hovered icons'.
        // (The dark frame line and the disabled button face, the nearest
        // visible colour to which was the hovered icons' orange, did not.)
        colour = palette.color(QPalette::Disabled, QPalette::ButtonText);
        break;
    case QIcon::Selected:
        colour = dark ? palette.color(QPalette::Active, QPalette::WindowText) : palette.color(QPalette::ButtonText);
        break;
    case QIcon::Normal:
    case QIcon::Active:
    default:
        // (The dark themes' disabled bright text is the grey of their
        // drawings; their disabled window text is the disabled labels'.)
        colour = dark ? palette.color(QPalette::Disabled, QPalette::BrightText) : palette.color(QPalette::Shadow);
        break;
    }
    // Some themes' colours for a mode hardly differ from the background the
    // icon is drawn on (a disabled icon in the light themes is the window's
    // own colour): take the theme's nearest colour that can be seen there.
    const QColor background = palette.color(mode == QIcon::Selected ? QPalette::Highlight : QPalette::Window);
    return visibleColour(colour, background, palette);
}

QPixmap SvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    if (m_files.empty() || size.isEmpty())
        return QPixmap();
    const QColor colour = getIconColor(mode, state);
    // A mode without a file of its own shows the lowest mode's drawing in
    // the mode's colour; the colour is not kept, so the other modes stay
    // as they are and the icon goes on following the theme.
    QString file;
    bool recolour = m_colour.isValid();
    const auto it = m_files.find(mode);
    if (it != m_files.end()) {
        file = it->second;
    } else {
        file = m_files.begin()->second;
        recolour = true;
    }
    // The drawing in its own colours and the recoloured one are different
    // pixmaps for the same file, size and colour.
    const QString cacheKey = QStringLiteral("key_%1:%2x%3:%4:%5")
                                 .arg(file)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(colour.name(QColor::HexArgb))
                                 .arg(recolour ? QLatin1String("recoloured") : QLatin1String("own"));
    QPixmap result;
    if (QPixmapCache::find(cacheKey, &result))
        return result;
    m_renderer->load(file);
    result = renderIcon(size, QBrush(colour, Qt::SolidPattern), recolour);
    QPixmapCache::insert(cacheKey, result);
    return result;
}

QPixmap SvgIconEngine::renderIcon(const QSize& size, const QBrush& brush, bool recolour)
{
    QPixmap result(size);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    m_renderer->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    if (recolour) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        painter.drawRect(result.rect());
    }
    return result;
}

void SvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixelSize(static_cast<int>(std::round(rect.width() * ratio)),
                          static_cast<int>(std::round(rect.height() * ratio)));
    QPixmap result = pixmap(pixelSize, mode, state);
    if (result.isNull())
        return;
    result.setDevicePixelRatio(ratio);
    painter->drawPixmap(QRectF(rect), result, QRectF(result.rect()));
}

void SvgIconEngine::render(QPainter* painter, const QRect& rect)
{
    const QPixmap result = pixmap(rect.size(), QIcon::Normal, QIcon::Off);
    if (!result.isNull())
        painter->drawPixmap(rect, result);
}

QIcon createIcon(const QString& name, const QSize& size)
{
    if (QIcon::hasThemeIcon(name))
        return createIconRevamp(name, size);
    if (name.endsWith(QLatin1String(".png"))) {
        QIcon icon;
        icon.addFile(name, QSize(), QIcon::Normal, QIcon::Off);
        return icon;
    }
    return QIcon();
}

QIcon createIcon(const QString& name, const QColor& colour, const QSize& size)
{
    auto* engine = new SvgIconEngine(colour);
    engine->addFile(themeIconPath(QStringLiteral("normal"), name), size, QIcon::Normal, QIcon::Off);
    return QIcon(engine);
}

QIcon createIconRevamp(const QString& name, const QSize& size)
{
    auto* engine = new SvgIconEngine();
    engine->addFile(themeIconPath(QStringLiteral("normal"), name), size, QIcon::Normal, QIcon::Off);
    const std::pair<const char*, QIcon::Mode> variants[] = {
        {"disabled", QIcon::Disabled}, {"selected", QIcon::Selected}, {"active", QIcon::Active}};
    for (const auto& [folder, mode] : variants) {
        const QString path = themeIconPath(QLatin1String(folder), name);
        if (QFile::exists(path))
            engine->addFile(path, size, mode, QIcon::Off);
    }
    return QIcon(engine);
}

QIcon rotatedIcon(const QString& name, qreal degrees, const QSize& size)
{
    return rotateIcon(createIconRevamp(name, size), degrees, size);
}

QIcon rotateIcon(const QIcon& icon, qreal degrees, const QSize& size)
{
    if (degrees == 0)
        return icon;
    const QPixmap source = icon.pixmap(size, QIcon::Normal, QIcon::Off);
    QTransform rotation;
    rotation.rotate(degrees, Qt::ZAxis);
    return QIcon(source.transformed(rotation, Qt::FastTransformation));
}

QIcon addWarningOverlay(const QIcon& icon, const QSize& size)
{
    return withBadge(icon, QStyle::SP_MessageBoxWarning, size);
}

QIcon addErrorOverlay(const QIcon& icon, const QSize& size)
{
    return withBadge(icon, QStyle::SP_MessageBoxCritical, size);
}

QIcon addInfoOverlay(const QIcon& icon, const QSize& size)
{
    return withBadge(icon, QStyle::SP_MessageBoxInformation, size);
}

QIcon replaceColor(const QIcon& icon, const QColor& colour, const QSize&)
{
    QPixmap result = icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off);
    if (result.isNull())
        return QIcon();
    const QBitmap mask = result.createMaskFromColor(QColor(QStringLiteral("transparent")), Qt::MaskInColor);
    result.fill(colour);
    result.setMask(mask);
    return QIcon(result);
}

} // namespace dv::ui::utils
