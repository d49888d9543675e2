/*
 * Decides where the main window opens and moves its geometry to and from app_settings. On an area
 * below the large-area bounds, the form size is centred and the window maximised. Otherwise the
 * saved rectangle is reused when it fits, or else a default size is centred, and the saved
 * fullscreen flag decides maximising.
 */
#include "app/window_placement.h"

#include "device/app_settings.h"

#include <QStyle>
#include <QWidget>

namespace
{

QRect centred(const QSize &size, const QRect &area)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
}

} // namespace

window_placement place_window(const QRect &area, const saved_window &saved, const QSize &form_size)
{
    window_placement p;
    if (area.width() < large_area_width || area.height() < large_area_height) {
        p.geometry = centred(form_size, area);
        p.maximised = true;
        return p;
    }

    // Only the top-left corner must lie on the area; the size is checked against the whole area.
    const bool corner_on_area = area.contains(QPoint(saved.x, saved.y));
    const bool size_fits =
        saved.w > 0 && saved.w <= area.width() && saved.h > 0 && saved.h <= area.height();
    if (corner_on_area && size_fits)
        p.geometry = QRect(saved.x, saved.y, saved.w, saved.h);
    else
        p.geometry = centred(QSize(default_window_width, default_window_height), area);
    p.maximised = saved.fullscreen == 1;
    return p;
}

QSize shown_size(QWidget &window)
{
    window.ensurePolished();
    // Example: size 300x200 with a minimum hint of 400x150 and no maximum gives 400x200.
    return window.size().expandedTo(window.minimumSizeHint()).boundedTo(window.maximumSize());
}

saved_window saved_window_from(const struct app_settings &settings)
{
    saved_window s;
    s.x = settings.x;
    s.y = settings.y;
    s.w = settings.w;
    s.h = settings.h;
    s.fullscreen = settings.fullscreen;
    return s;
}

void store_window_state(struct app_settings &settings, const QRect &geometry, bool maximised)
{
    settings.fullscreen = maximised ? 1 : 0;
    // A maximised window leaves the stored rectangle alone, so its last normal geometry is kept.
    if (maximised)
        return;
    settings.x = geometry.x();
    settings.y = geometry.y();
    settings.w = geometry.width();
    settings.h = geometry.height();
}
