/*
 * Creates the WebBrowser control in process and gives it a client site over the child area. It
 * then activates the control in place there and keeps its IWebBrowser2 for the setters and
 * navigation. The control's window handle comes from its in-place object. Teardown deactivates,
 * closes and detaches the control before releasing the interfaces, and destroys the window only if
 * it is still a child of the area.
 */
#include "platform/win32/web_view.hpp"

#include "platform/win32/control_site.hpp"
#include "platform/win32/wide_text.hpp"

namespace nubeko::win32 {

namespace {

// A BSTR owned for the length of one call.
class Bstr {
public:
    // SysAllocStringLen copies text.size() characters, so embedded nulls are kept; the string is
    // freed when the Bstr leaves scope.
    explicit Bstr(const std::wstring& text) : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(bstr_); }
    BSTR get() const { return bstr_; }

private:
    BSTR bstr_;
};

VARIANT integer_variant(LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    V_VT(&variant) = VT_I4;
    V_I4(&variant) = value;
    return variant;
}

// The variant only borrows the Bstr's string: it must not be passed to VariantClear, and `text`
// must outlive it.
VARIANT string_variant(const Bstr& text) {
    VARIANT variant;
    VariantInit(&variant);
    V_VT(&variant) = VT_BSTR;
    V_BSTR(&variant) = text.get();
    return variant;
}

VARIANT_BOOL variant_bool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

std::unique_ptr<WebView> WebView::create(ChildArea& child_area, Size size, ModalUi& modal_ui) {
    const HWND area = child_area.handle();
    ComPtr<IOleObject> object;
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, object.put())))
        return nullptr;
    // From here on the destructor undoes whatever has been done.
    std::unique_ptr<WebView> view(new WebView(std::move(object), area));
    view->site_ = make_control_site(area, size, modal_ui);
    IOleClientSite* site = view->site_.get();
    if (FAILED(view->object_->SetClientSite(site))) return nullptr;

    RECT rect{0, 0, size.width, size.height};
    // The control is placed from the area's origin at the given size; for example, 800 by 600
    // gives {0, 0, 800, 600}.
    if (FAILED(view->object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, area, &rect))) return nullptr;
    if (FAILED(view->object_->QueryInterface(IID_IWebBrowser2, view->browser_.put()))) return nullptr;

    ComPtr<IOleInPlaceObject> in_place;
    // Without an in-place object the control's handle stays null, so focus and the final
    // DestroyWindow do nothing.
    if (SUCCEEDED(view->object_->QueryInterface(IID_IOleInPlaceObject, in_place.put())))
        in_place->GetWindow(&view->control_);
    return view;
}

WebView::~WebView() {
    ComPtr<IOleInPlaceObject> in_place;
    // The order is to leave in-place activation, close without saving, then drop the client site;
    // the window check comes last, after closing.
    if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, in_place.put()))) in_place->InPlaceDeactivate();
    in_place.reset();
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    browser_.reset();
    object_.reset();
    if (control_window_alive()) DestroyWindow(control_);
}

// The control destroys its window when it is closed, and the handle may have
// gone to another window since: only a child of the area is still the control's.
bool WebView::control_window_alive() const {
    return control_ != nullptr && IsWindow(control_) && GetParent(control_) == area_;
}

void WebView::focus() {
    if (control_window_alive()) SetFocus(control_);
}

bool WebView::set_offline(bool on) { return SUCCEEDED(browser_->put_Offline(variant_bool(on))); }

bool WebView::set_silent(bool on) { return SUCCEEDED(browser_->put_Silent(variant_bool(on))); }

bool WebView::set_text_size(int level) {
    VARIANT input = integer_variant(level);
    return SUCCEEDED(browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &input, nullptr));
}

void WebView::navigate(std::string_view address) {
    // The URL and the empty string must live until Navigate returns, since the VARIANTs built from
    // them only borrow them.
    const Bstr url(to_wide(address));
    const Bstr empty(L"");
    VARIANT flags = integer_variant(0);
    VARIANT target_frame = string_variant(empty);
    VARIANT post_data;
    VariantInit(&post_data);  // VT_EMPTY
    VARIANT headers = string_variant(empty);
    browser_->Navigate(url.get(), &flags, &target_frame, &post_data, &headers);
}

}  // namespace nubeko::win32
