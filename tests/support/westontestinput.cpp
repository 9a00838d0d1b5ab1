// A weston module for tests: a seat with a pointer that the test drives over
// a socket, since weston's headless backend has no input devices. It plays
// the part that xdotool plays on Xvfb: its moves and left-button presses
// reach the clients as a user's would, through the compositor, so that a
// client's request to move its window (which has to name a real press) is
// honoured as on a desktop.
//
// The test hands weston one end of a connected stream socket, numbered by
// KELVO_WESTON_INPUT_FD, and sends one command a line; each gets one line:
//   ping                   pong, once the compositor runs its event loop
//   find <width> <height>  at <x> <y>: the top-left corner, in the
//                          compositor's coordinates, of the topmost mapped
//                          window of that size where the pointer finds it;
//                          none while there is none
//   motion <x> <y>         ok: the pointer is there
//   press | release        ok: the left button is down | up
//   grab                   grabbed while the shell holds the pointer (a
//                          move it started), free otherwise
//   anything else          error
//
// Built for libweston 10 (Debian bookworm's weston).
#include <fcntl.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

extern "C" {
// Exported by libweston 10 for its backends, but declared only in its private
// backend header.
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec,
                      const char* seat_name);
int weston_seat_init_pointer(struct weston_seat* seat);
void weston_seat_release(struct weston_seat* seat);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x,
                            double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]);
}

namespace {

class WestonTestInput {
  public:
    // Takes the control socket `fd`. Adds the seat and its pointer at once,
    // so that clients that connect later find them among the globals.
    WestonTestInput(weston_compositor* compositor, int fd) : m_compositor(compositor), m_fd(fd) {
        weston_seat_init(&m_seat, compositor, "kelvo-test");
        weston_seat_init_pointer(&m_seat);
        m_source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), fd,
                                        WL_EVENT_READABLE, &WestonTestInput::onReadable, this);
        m_destroyed.owner = this;
        m_destroyed.listener.notify = &WestonTestInput::onCompositorDestroyed;
        wl_signal_add(&compositor->destroy_signal, &m_destroyed.listener);
    }

    ~WestonTestInput() {
        stopReading();
        weston_seat_release(&m_seat);
    }

    WestonTestInput(const WestonTestInput&) = delete;
    WestonTestInput& operator=(const WestonTestInput&) = delete;

  private:
    // The compositor's destroy signal, and the object to delete with it.
    struct DestroyListener {
        wl_listener listener;
        WestonTestInput* owner;
    };

    static int onReadable(int /*fd*/, uint32_t /*mask*/, void* data) {
        static_cast<WestonTestInput*>(data)->readCommands();
        return 0;
    }

    static void onCompositorDestroyed(wl_listener* listener, void* /*data*/) {
        // The listener is the first member of its holder.
        auto* holder = reinterpret_cast<DestroyListener*>(listener);
        wl_list_remove(&listener->link);
        delete holder->owner;
    }

    void stopReading() {
        if (m_source != nullptr) wl_event_source_remove(m_source);
        m_source = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    void readCommands() {
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            // The test hung up: the seat stays, without a driver.
            stopReading();
            return;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = m_pending.find('\n'); end != std::string::npos;
             end = m_pending.find('\n')) {
            const std::string reply = answer(m_pending.substr(0, end)) + "\n";
            m_pending.erase(0, end + 1);
            if (!writeAll(reply)) {
                stopReading();
                return;
            }
        }
    }

    bool writeAll(const std::string& text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string answer(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "ping") return "pong";
        if (command == "find") {
            int width = 0;
            int height = 0;
            if (!(in >> width >> height)) return "error";
            return find(width, height);
        }
        if (command == "motion") {
            double x = 0;
            double y = 0;
            if (!(in >> x >> y)) return "error";
            timespec now{};
            weston_compositor_get_time(&now);
            notify_motion_absolute(&m_seat, &now, x, y);
            notify_pointer_frame(&m_seat);
            return "ok";
        }
        if (command == "press" || command == "release") {
            timespec now{};
            weston_compositor_get_time(&now);
            notify_button(&m_seat, &now, BTN_LEFT,
                          command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                             : WL_POINTER_BUTTON_STATE_RELEASED);
            notify_pointer_frame(&m_seat);
            return "ok";
        }
        if (command == "grab") {
            weston_pointer* pointer = weston_seat_get_pointer(&m_seat);
            return pointer != nullptr && pointer->grab != &pointer->default_grab ? "grabbed"
                                                                                 : "free";
        }
        return "error";
    }

    // Read from what the compositor picks the pointer's target from: its view
    // list, topmost first, and each view's bounding box. Both are brought up
    // to date when the compositor repaints; until then a window just mapped
    // or moved is not where the pointer would find it, and is not reported.
    std::string find(int width, int height) const {
        weston_view* view = nullptr;
        wl_list_for_each(view, &m_compositor->view_list, link) {
            if (view->transform.dirty || !weston_view_is_mapped(view) ||
                !weston_surface_is_desktop_surface(view->surface)) {
                continue;
            }
            const pixman_box32_t* box = pixman_region32_extents(&view->transform.boundingbox);
            if (box->x2 - box->x1 != width || box->y2 - box->y1 != height) continue;
            return "at " + std::to_string(box->x1) + " " + std::to_string(box->y1);
        }
        return "none";
    }

    weston_compositor* m_compositor;
    weston_seat m_seat{};
    int m_fd;
    wl_event_source* m_source = nullptr;
    DestroyListener m_destroyed{};
    std::string m_pending;
};

}  // namespace

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* /*argc*/,
                              char* /*argv*/[]) {
    const char* number = std::getenv("KELVO_WESTON_INPUT_FD");
    char* end = nullptr;
    const long fd = number != nullptr ? std::strtol(number, &end, 10) : -1;
    if (number == nullptr || *end != '\0' || fd < 0 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        weston_log("kelvo test input: KELVO_WESTON_INPUT_FD names no open socket\n");
        return -1;
    }
    // Clients that weston starts from now on do not get it.
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    // Deleted with the compositor (its destroy signal).
    new WestonTestInput(compositor, static_cast<int>(fd));
    return 0;
}
