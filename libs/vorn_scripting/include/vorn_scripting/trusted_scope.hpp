#pragma once
// The trusted registration scope: set on the trusted VM's thread while it registers the
// global API, the typed-function globals and its trusted binding modules. Trusted-only
// functions are registered only inside it, so they exist in the trusted VM alone.

namespace vorn::scripting {

bool trusted_registration_scope();
void set_trusted_registration_scope(bool on);

// Sets the scope for its lifetime and restores the previous value afterwards.
class TrustedRegistrationScope {
  public:
    TrustedRegistrationScope();
    ~TrustedRegistrationScope();
    TrustedRegistrationScope(const TrustedRegistrationScope&) = delete;
    TrustedRegistrationScope& operator=(const TrustedRegistrationScope&) = delete;

  private:
    bool previous_;
};

}  // namespace vorn::scripting
