/*
 * Implements the HTTP request object that scripts and COM clients drive through open,
 * setRequestHeader, send and the response getters. open builds a fresh Exchange from the method,
 * URL and credentials and puts it in place of the previous one, and the later calls work on
 * whichever Exchange is then current. A mutex guards only that current entry: most methods copy it
 * out and release the lock before using the Exchange. Failures inside run leave as HRESULTs,
 * including those of the HTTP client.
 */
#include <memory>
#include <mutex>
#include <optional>

#include "XmlHttp_dispatch.h"
#include "boundary.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/dispatch_impl.h"
#include "com/safearray.h"
#include "com/threadmodel.h"
#include "exchange.h"
#include "net/http_errors.h"
#include "target.h"
#include "xml/xmlhttp.h"

namespace tessaly::xml::com {

namespace {

using tessaly::com::ComError;

// VT_ERROR is how automation passes an omitted optional argument, so it counts as absent alongside
// empty and null.
bool absent(const VARIANT& v) {
    return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR;
}

// Returns missing for an absent argument and otherwise lets VariantChangeType decide, so the
// number 0 is false and 5 is true. The converted VT_BOOL owns no memory and needs no clearing.
bool flagOf(const VARIANT& value, bool missing) {
    const VARIANT& v = deref(value);
    if (absent(v)) {
        return missing;
    }
    VARIANT flag;
    VariantInit(&flag);
    if (FAILED(VariantChangeType(&flag, &v, 0, VT_BOOL))) {
        throw ComError(E_INVALIDARG, "the async argument is not a truth value");
    }
    return flag.boolVal != VARIANT_FALSE;
}

// Keeps an absent argument (nullopt) apart from an empty text. Unlike flagOf it converts nothing,
// so a number is refused. The name in what goes into the error message.
std::optional<std::string> textOf(const VARIANT& value, const char* what) {
    const VARIANT& v = deref(value);
    if (absent(v)) {
        return std::nullopt;
    }
    if (v.vt != VT_BSTR) {
        throw ComError(E_INVALIDARG, (std::string("the ") + what + " is not a text").c_str());
    }
    return utf8(v.bstrVal);
}

// Holds a SAFEARRAY's data locked for as long as the object lives. If locking fails, the
// constructor throws and the destructor does not run, so lock and unlock stay paired. A copy would
// unlock twice, hence the deleted copy operations.
class ArrayAccess {
public:
    explicit ArrayAccess(SAFEARRAY* array) : array_(array) {
        tessaly::com::throwIfFailed(SafeArrayAccessData(array_, &data_));
    }
    ~ArrayAccess() { SafeArrayUnaccessData(array_); }
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;
    const char* bytes() const { return static_cast<const char*>(data_); }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

std::string bytesOf(SAFEARRAY* array) {
    if (!array) {
        return {};
    }
    LONG lower = 0;
    LONG upper = -1;
    tessaly::com::throwIfFailed(SafeArrayGetLBound(array, 1, &lower));
    tessaly::com::throwIfFailed(SafeArrayGetUBound(array, 1, &upper));
    // Both bounds are inclusive: 0 to 4 makes 5 bytes, and an empty array from 0 to -1 makes 0.
    // Widening first keeps the subtraction from overflowing a LONG.
    const auto count = static_cast<std::size_t>(static_cast<long long>(upper) - lower + 1);
    if (count == 0) {
        return {};
    }
    ArrayAccess access(array);
    // The bytes are copied out before access unlocks the array.
    return std::string(access.bytes(), count);
}

std::string bodyOf(const VARIANT& value) {
    const VARIANT& v = deref(value);
    if (absent(v)) {
        return {};
    }
    if (v.vt == VT_BSTR) {
        return utf8(v.bstrVal);
    }
    if (v.vt == (VT_ARRAY | VT_UI1)) {
        return bytesOf(v.parray);
    }
    // Some callers pass the array by reference, which adds one more pointer to follow.
    if (v.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v.pparray) {
        return bytesOf(*v.pparray);
    }
    throw ComError(E_INVALIDARG, "the body is neither a text nor an array of bytes");
}

// Runs body; a failure of the HTTP client answers its number as an HRESULT.
template <class Body>
HRESULT run(Body&& body) noexcept {
    return guarded([&]() -> HRESULT {
        // The client's error is translated inside guarded, so it leaves by the same route as other
        // ComErrors. A code of 12007, for instance, becomes 0x80072EE7.
        try {
            return body();
        } catch (const tessaly::net::http::HttpError& e) {
            throw ComError(HRESULT_FROM_WIN32(e.code()), e.what());
        }
    });
}

class XmlHttpRequest : public CComObjectRootEx<CComMultiThreadModel>,
                       public IDispatchImpl<IXMLHTTPRequest>,
                       public ISupportErrorInfo {
public:
    BEGIN_COM_MAP(XmlHttpRequest)
    COM_INTERFACE_ENTRY(IXMLHTTPRequest)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IXMLHTTPRequest ? S_OK : S_FALSE;
    }

    HRESULT open(BSTR method, BSTR url, VARIANT async, VARIANT user, VARIANT password) override {
        return run([&] {
            // The arguments are checked and the new Exchange is built before the lock is taken, so
            // a bad argument leaves the previous request in place.
            const bool isAsync = flagOf(async, true);
            const auto name = textOf(user, "user name");
            const auto secret = textOf(password, "password");
            if (secret && !name) {
                throw ComError(E_INVALIDARG, "a password needs a user name");
            }
            std::optional<http::Credentials> credentials;
            if (name) {
                credentials = http::Credentials{*name, secret.value_or(std::string())};
            }
            auto fresh =
                std::make_shared<http::Exchange>(utf8(method), http::parseTarget(utf8(url)), credentials);
            // Declared outside the locked block, so the previous Exchange is let go after the
            // mutex is free and other calls need not wait for it.
            Opened old;
            {
                std::lock_guard lock(mutex_);
                old = std::exchange(opened_, Opened{std::move(fresh), isAsync});
            }
            return S_OK; // old, released here, ends a transfer still running
        });
    }
    HRESULT setRequestHeader(BSTR header, BSTR value) override {
        return run([&] {
            current().exchange->addHeader(utf8(header), utf8(value));
            return S_OK;
        });
    }
    HRESULT getResponseHeader(BSTR header, BSTR* value) override {
        if (!value) {
            return E_POINTER;
        }
        *value = nullptr;
        return run([&] {
            const auto found = current().exchange->header(utf8(header));
            // A header that was not received gives an empty text with S_FALSE, so the HRESULT
            // tells it from a header whose value is empty.
            putText(value, found.value_or(std::string()));
            return found ? S_OK : S_FALSE;
        });
    }
    HRESULT send(VARIANT body) override {
        return run([&] {
            // This copy keeps the Exchange alive through a blocking wait even if another thread
            // calls open meanwhile. The mutex is not held, so get_readyState can still answer
            // during the transfer.
            const Opened now = current();
            now.exchange->start(bodyOf(body));
            if (!now.async) {
                now.exchange->wait();
            }
            return S_OK;
        });
    }
    HRESULT get_status(LONG* status) override {
        if (!status) {
            return E_POINTER;
        }
        return run([&] {
            *status = static_cast<LONG>(current().exchange->status());
            return S_OK;
        });
    }
    HRESULT get_statusText(BSTR* text) override {
        if (!text) {
            return E_POINTER;
        }
        *text = nullptr;
        return run([&] {
            putText(text, current().exchange->statusText());
            return S_OK;
        });
    }
    HRESULT get_responseText(BSTR* text) override {
        if (!text) {
            return E_POINTER;
        }
        *text = nullptr;
        return run([&] {
            putText(text, current().exchange->text());
            return S_OK;
        });
    }
    HRESULT get_readyState(LONG* state) override {
        if (!state) {
            return E_POINTER;
        }
        // Takes the lock itself and does not call current(), because asking for the state before
        // open is allowed and gives 0, not an error.
        std::lock_guard lock(mutex_);
        *state = opened_.exchange ? static_cast<LONG>(opened_.exchange->state()) : 0;
        return S_OK;
    }

private:
    // The Exchange and its async flag are replaced together, so send cannot pair one request with
    // the flag of another.
    struct Opened {
        std::shared_ptr<http::Exchange> exchange;
        bool async = true;
    };

    // Returns a copy, whose shared pointer keeps the Exchange alive for the caller after the lock
    // is released. Throws E_UNEXPECTED if open has not yet succeeded.
    Opened current() {
        std::lock_guard lock(mutex_);
        if (!opened_.exchange) {
            throw ComError(E_UNEXPECTED, "the request has not been opened");
        }
        return opened_;
    }

    std::mutex mutex_;
    Opened opened_;
};

} // namespace

} // namespace tessaly::xml::com

namespace tessaly::xml {

HRESULT createXmlHttpRequest(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    CComObject<com::XmlHttpRequest>* object = nullptr;
    if (HRESULT hr = CComObject<com::XmlHttpRequest>::CreateInstance(&object); FAILED(hr)) {
        return hr;
    }
    // Holds a reference while the interface is looked up, so an unsupported iid destroys the
    // object on return. The cast picks one of the two interface bases, as both lead to IUnknown.
    CComPtr<IUnknown> keep(static_cast<IXMLHTTPRequest*>(object));
    return object->QueryInterface(iid, out);
}

} // namespace tessaly::xml
