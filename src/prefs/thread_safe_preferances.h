/*
 * Wraps another IPreferances implementation, which it owns, and forwards every override unchanged
 * to it through the Call template. Call holds one recursive mutex for the length of the forwarded
 * call and returns its result. The wrapper keeps no preference state of its own: each value lives
 * in the wrapped store. Each lock covers a single call, so a sequence of calls from one thread,
 * such as a read followed by a write, may interleave with calls from another thread.
 */
#pragma once

#include "prefs/preferances.h"

#include <memory>
#include <mutex>

namespace vestla {

// The preferences store for a program with more than one thread (the GUI thread, the job
// thread): every call takes one lock around the store. Recursive, because Save broadcasts
// the change and a listener may read the preferences again.
class TThreadSafePreferances final : public IPreferances {
public:
    // Takes ownership of Store, which must not be null, because Call dereferences it on every
    // forwarded method.
    explicit TThreadSafePreferances(std::unique_ptr<IPreferances> Store)
        : FStore(std::move(Store)) {}

    // Each override passes its own member pointer to Call, so a new IPreferances method needs its
    // own forwarding override here for the lock to cover it.
    QString GetPrefsVersion() override { return Call(&IPreferances::GetPrefsVersion); }
    QString GetScanSource() override { return Call(&IPreferances::GetScanSource); }
    QString GetScanSourceHash() override { return Call(&IPreferances::GetScanSourceHash); }
    void SetScanSource(const QString& Value) override {
        // Returning a void expression from a void function is valid C++, so every override can use
        // the same return Call(...) form.
        return Call(&IPreferances::SetScanSource, Value);
    }
    void SetScanSourceHash(const QString& Value) override {
        return Call(&IPreferances::SetScanSourceHash, Value);
    }
    int GetAutoClean() override { return Call(&IPreferances::GetAutoClean); }
    int GetAutoTrim() override { return Call(&IPreferances::GetAutoTrim); }
    int GetDuplex() override { return Call(&IPreferances::GetDuplex); }
    int GetPixelType() override { return Call(&IPreferances::GetPixelType); }
    int GetResolution() override { return Call(&IPreferances::GetResolution); }
    int GetSaveBitsPerPixel() override { return Call(&IPreferances::GetSaveBitsPerPixel); }
    int GetSaveQuality() override { return Call(&IPreferances::GetSaveQuality); }
    int GetTwainAutoFeed() override { return Call(&IPreferances::GetTwainAutoFeed); }
    void SetAutoClean(int Value) override { return Call(&IPreferances::SetAutoClean, Value); }
    void SetAutoTrim(int Value) override { return Call(&IPreferances::SetAutoTrim, Value); }
    void SetDuplex(int Value) override { return Call(&IPreferances::SetDuplex, Value); }
    void SetPixelType(int Value) override { return Call(&IPreferances::SetPixelType, Value); }
    void SetResolution(int Value) override { return Call(&IPreferances::SetResolution, Value); }
    void SetSaveBitsPerPixel(int Value) override {
        return Call(&IPreferances::SetSaveBitsPerPixel, Value);
    }
    void SetSaveQuality(int Value) override { return Call(&IPreferances::SetSaveQuality, Value); }
    void SetTwainAutoFeed(int Value) override {
        return Call(&IPreferances::SetTwainAutoFeed, Value);
    }
    QString GetDeviceName() override { return Call(&IPreferances::GetDeviceName); }
    void SetDeviceName(const QString& Value) override {
        return Call(&IPreferances::SetDeviceName, Value);
    }
    int GetDebug() override { return Call(&IPreferances::GetDebug); }
    void SetDebug(int Value) override { return Call(&IPreferances::SetDebug, Value); }
    bool GetFirstRun() override { return Call(&IPreferances::GetFirstRun); }
    void SetFirstRun(bool Value) override { return Call(&IPreferances::SetFirstRun, Value); }
    bool GetAutoRun() override { return Call(&IPreferances::GetAutoRun); }
    void SetAutorun(bool Value) override { return Call(&IPreferances::SetAutorun, Value); }
    bool GetShowScanDialog() override { return Call(&IPreferances::GetShowScanDialog); }
    bool GetShowScanProgressDialog() override {
        return Call(&IPreferances::GetShowScanProgressDialog);
    }
    void SetShowScanDialog(bool Value) override {
        return Call(&IPreferances::SetShowScanDialog, Value);
    }
    void SetShowScanProgressDialog(bool Value) override {
        return Call(&IPreferances::SetShowScanProgressDialog, Value);
    }
    bool GetCompatibilityMode() override { return Call(&IPreferances::GetCompatibilityMode); }
    void SetCompatibilityMode(bool Value) override {
        return Call(&IPreferances::SetCompatibilityMode, Value);
    }
    bool GetBufferedTransfer() override { return Call(&IPreferances::GetBufferedTransfer); }
    void SetBufferedTransfer(bool Value) override {
        return Call(&IPreferances::SetBufferedTransfer, Value);
    }
    bool GetDoNotSendResolution() override { return Call(&IPreferances::GetDoNotSendResolution); }
    void SetDoNotSendResolution(bool Value) override {
        return Call(&IPreferances::SetDoNotSendResolution, Value);
    }
    QStringList TrustedOriginList() override { return Call(&IPreferances::TrustedOriginList); }
    bool IsTrustedOrigin(const QString& Origin) override {
        return Call(&IPreferances::IsTrustedOrigin, Origin);
    }
    void AddTrustedOrigin(const QString& Origin) override {
        return Call(&IPreferances::AddTrustedOrigin, Origin);
    }
    void RemoveTrustedOrigins(const QStringList& Origins) override {
        // The list reference is forwarded as it is; the wrapped store receives it while the lock
        // is held.
        return Call(&IPreferances::RemoveTrustedOrigins, Origins);
    }
    bool GetPageSizeFromResolution() override {
        return Call(&IPreferances::GetPageSizeFromResolution);
    }
    void SetPageSizeFromResolution(bool Value) override {
        return Call(&IPreferances::SetPageSizeFromResolution, Value);
    }
    bool GetShowConfirmDialog() override { return Call(&IPreferances::GetShowConfirmDialog); }
    void SetShowConfirmDialog(bool Value) override {
        return Call(&IPreferances::SetShowConfirmDialog, Value);
    }
    int GetScanSourceType() override { return Call(&IPreferances::GetScanSourceType); }
    void SetScanSourceType(int Value) override {
        return Call(&IPreferances::SetScanSourceType, Value);
    }
    int GetPort() override { return Call(&IPreferances::GetPort); }
    void SetPort(int Value) override { return Call(&IPreferances::SetPort, Value); }
    // InitDefaults runs as one locked call, so no other thread sees the store halfway through
    // being reset.
    void InitDefaults() override { return Call(&IPreferances::InitDefaults); }
    // While Save holds the lock, calls from the same thread may re-enter because the mutex is
    // recursive, but calls from any other thread wait until Save has returned.
    void Save() override { return Call(&IPreferances::Save); }
    QString GetTrustedOrigins() override { return Call(&IPreferances::GetTrustedOrigins); }
    void SetTrustedOrigins(const QString& Value) override {
        return Call(&IPreferances::SetTrustedOrigins, Value);
    }

private:
    // R and the parameter types P are deduced from the member pointer, and A separately from the
    // arguments. That lets an argument such as a const QString& be forwarded to a parameter of its
    // own type without the two packs having to match exactly.
    template <typename R, typename... P, typename... A>
    R Call(R (IPreferances::*Method)(P...), A&&... Arguments) {
        std::lock_guard Lock(FMutex);
        // The result is built while the lock is held, and the lock is released when Call returns.
        return ((*FStore).*Method)(std::forward<A>(Arguments)...);
    }

    // Recursive, so the same thread may take the lock again while it already holds it.
    std::recursive_mutex FMutex;
    // The wrapped store, reached only through Call.
    std::unique_ptr<IPreferances> FStore;
};

} // namespace vestla
