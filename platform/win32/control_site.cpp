/*
 * Provides the COM objects through which an embedded control is hosted: a client and in-place site
 * bound to a child area, and an in-place frame bound to that area's top-level window.
 * make_control_site creates the site, and the site creates one Frame, which GetWindowContext hands
 * out with a new reference on each call. Both objects count their own references, start at one,
 * and delete themselves when Release brings the count to zero. The frame passes the control's
 * EnableModeless calls on to the shared ModalUi, counting the disables so each is undone, at the
 * latest when the frame is destroyed. Most other methods accept and do nothing, or report no
 * support, because the host has no menus, tool space, accelerators or container.
 */
#include "platform/win32/control_site.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace nubeko::win32 {

// COM interfaces have no virtual destructor: the objects below delete
// themselves on their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// The frame the control is activated in: our top-level window. It offers no
// menus, tool space or accelerators. The control tells it when it runs modal
// UI (its dialogs), during which the main window is not closed.
class Frame final : public IOleInPlaceFrame {
public:
    Frame(HWND window, ModalUi& modal_ui) : window_(window), modal_ui_(modal_ui) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The four interfaces form one inheritance chain, so a single pointer answers them all, and
    // each success adds the caller's reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow ||
            iid == IID_IOleInPlaceFrame) {
            *object = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    // The count is read from the decrement's result rather than from the field, which no longer
    // exists once the object is deleted.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (window == nullptr) return E_POINTER;
        *window = window_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    // No space or zero widths: the object needs none of the frame, which is
    // what the frame can give.
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override {
        // Example: widths 0,0,0,0 give S_OK; a 2-pixel top border gives OLE_E_INVALIDRECT, since
        // the frame offers no tool space.
        if (widths == nullptr) return S_OK;
        const bool none = widths->left == 0 && widths->top == 0 && widths->right == 0 && widths->bottom == 0;
        return none ? S_OK : OLE_E_INVALIDRECT;
    }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    // Example: two disabling calls raise disabled_ to 2 and disable twice; one enabling call
    // lowers it to 1 and enables once; an enabling call at 0 reaches no ModalUi.
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override {
        if (!enable) {
            ++disabled_;
        } else if (disabled_ > 0) {
            --disabled_;
        } else {
            return S_OK;  // unbalanced: nothing of ours to undo
        }
        modal_ui_.enable_modeless(enable != FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    // A control released in the middle of its modal UI leaves nothing disabled.
    ~Frame() {
        for (; disabled_ > 0; --disabled_) modal_ui_.enable_modeless(true);
    }

    // The creator holds the first reference, so no AddRef follows construction.
    LONG references_ = 1;
    HWND window_;
    ModalUi& modal_ui_;
    int disabled_ = 0;  // EnableModeless(FALSE) calls not yet undone
};

// The control's site: the child area it covers.
class ControlSite final : public IOleClientSite, public IOleInPlaceSite {
public:
    // The frame is bound to the area's root window, the top-level window that ModalUi guards.
    ControlSite(HWND area, Size size, ModalUi& modal_ui)
        : area_(area), size_(size), frame_(new Frame(GetAncestor(area, GA_ROOT), modal_ui)) {}
    ControlSite(const ControlSite&) = delete;
    ControlSite& operator=(const ControlSite&) = delete;

    // IUnknown always comes through the IOleClientSite base, so every query for it returns the
    // same pointer; IOleWindow comes through IOleInPlaceSite, the only base that derives from it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
            *object = static_cast<IOleInPlaceSite*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    // No moniker and no container: the out pointer is cleared so the caller holds nothing to
    // release.
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker == nullptr) return E_POINTER;
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container == nullptr) return E_POINTER;
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (window == nullptr) return E_POINTER;
        *window = area_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // The control receives the one frame with a reference of its own, no separate document window,
    // and an area at 0,0 as large as the child area, unclipped beyond it.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
            return E_POINTER;
        *frame = frame_.get();
        frame_->AddRef();
        *document = nullptr;
        *position = {0, 0, size_.width, size_.height};
        *clip = *position;
        // The caller's cb says how much of the structure it has: no more is written.
        OLEINPLACEFRAMEINFO filled{};
        // Keeping the caller's cb means that value is written back unchanged while the other
        // fields are filled.
        filled.cb = info->cb;
        filled.fMDIApp = FALSE;
        // The same root window as the frame's, so both report one top-level window.
        filled.hwndFrame = GetAncestor(area_, GA_ROOT);
        filled.haccel = nullptr;
        filled.cAccelEntries = 0;
        std::memcpy(info, &filled, std::min<std::size_t>(info->cb, sizeof filled));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

private:
    // The destructor is private: only Release, on the last reference, deletes the site, and with
    // it its reference to the frame.
    ~ControlSite() = default;

    LONG references_ = 1;
    HWND area_;
    Size size_;
    ComPtr<Frame> frame_;
};

}  // namespace

#pragma GCC diagnostic pop

// The returned pointer carries the reference the site was constructed with.
ComPtr<IOleClientSite> make_control_site(HWND area, Size size, ModalUi& modal_ui) {
    return ComPtr<IOleClientSite>(new ControlSite(area, size, modal_ui));
}

}  // namespace nubeko::win32
