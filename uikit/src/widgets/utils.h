// Monochrome SVG icons that follow the active theme: an icon engine that
// paints an SVG in one colour per icon mode, and functions that build,
// rotate, recolour and badge such icons.
#pragma once

#include "uikit_export.h"

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QSize>

#include <map>
#include <memory>

class QSvgRenderer;

namespace dv::ui::utils {

class UIKIT_EXPORT SvgIconEngine : public QIconEngine
{
public:
    SvgIconEngine();
    explicit SvgIconEngine(const QColor& colour);
    SvgIconEngine(const QString& fileName, const QSize& size);
    SvgIconEngine(const SvgIconEngine& other);
    SvgIconEngine& operator=(const SvgIconEngine&) = delete;
    ~SvgIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine* clone() const override;
    QString iconName() override;

    void loadFile(const QString& fileName);
    // The fixed colour when the engine has one, else the palette colour of
    // the mode under the current icon theme.
    QColor getIconColor(QIcon::Mode mode, QIcon::State state) const;
    // The loaded drawing at size; recolour paints every pixel in brush and
    // keeps its alpha.
    QPixmap renderIcon(const QSize& size, const QBrush& brush, bool recolour);
    void render(QPainter* painter, const QRect& rect);

    const std::map<QIcon::Mode, QString>& files() const { return m_files; }
    QColor colour() const { return m_colour; }

private:
    std::unique_ptr<QSvgRenderer> m_renderer;
    std::map<QIcon::Mode, QString> m_files;
    QColor m_colour;
};

UIKIT_EXPORT QIcon createIcon(const QString& name, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon createIcon(const QString& name, const QColor& colour, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon createIconRevamp(const QString& name, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon rotatedIcon(const QString& name, qreal degrees, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon rotateIcon(const QIcon& icon, qreal degrees, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon addWarningOverlay(const QIcon& icon, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon addErrorOverlay(const QIcon& icon, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon addInfoOverlay(const QIcon& icon, const QSize& size = QSize(24, 24));
UIKIT_EXPORT QIcon replaceColor(const QIcon& icon, const QColor& colour, const QSize& size = QSize(24, 24));

} // namespace dv::ui::utils
