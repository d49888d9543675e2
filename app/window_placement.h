#pragma once
// Where the main window opens and what of it is kept for the next start.
// Functions of their arguments, so they run without a screen; the entry
// function feeds them the default screen's available geometry and the
// settings, in the GUI thread.

#include <QRect>
#include <QSize>

class QWidget;
struct app_settings;

// The window's saved state as read from the settings (-1 where never saved).
struct saved_window {
    int x = -1;
    int y = -1;
    int w = -1;
    int h = -1;
    int fullscreen = 0;
};

struct window_placement {
    QRect geometry;         // client area, frame excluded
    bool maximised = false; // show maximised after setting the geometry
};

// Areas at least this large show the saved or the default geometry; smaller
// ones always get the form's own size, maximised.
constexpr int large_area_width = 1280;
constexpr int large_area_height = 768;
constexpr int default_window_width = 1280;
constexpr int default_window_height = 700;

// The placement for an available desktop area. form_size is the window's own
// size before placement (used only on a small area). The saved geometry is
// taken when its top-left corner lies on the area and both sizes are positive
// and fit into the area; the window may then reach past the right or bottom
// edge. Otherwise the default size is centred. On a large area the window is
// maximised when the saved state says so.
window_placement place_window(const QRect &area, const saved_window &saved, const QSize &form_size);

// The size a top-level window takes when it is shown: its own size, grown to
// the least its layout needs (on this platform more than the form's size).
// Polishes the window first, so that its style and fonts count.
QSize shown_size(QWidget &window);

// The saved state held in the settings object.
saved_window saved_window_from(const struct app_settings &settings);

// After the event loop: records the maximised state and, only when the
// window is not maximised, its geometry; a maximised exit keeps the geometry
// read at start, so the next start un-maximises to it.
void store_window_state(struct app_settings &settings, const QRect &geometry, bool maximised);
