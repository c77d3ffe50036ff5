/*
 * Keeps a per-thread flag that a scope object raises for its lifetime and then puts back.
 */
#include "vorn_scripting/trusted_scope.hpp"

namespace vorn::scripting {

namespace {
thread_local bool t_trusted_registration_scope = false;
}

bool trusted_registration_scope() {
    return t_trusted_registration_scope;
}
void set_trusted_registration_scope(bool on) {
    t_trusted_registration_scope = on;
}

TrustedRegistrationScope::TrustedRegistrationScope() : previous_(t_trusted_registration_scope) {
    t_trusted_registration_scope = true;
}
// Restoring the saved value keeps the flag on when a nested scope ends inside an outer one.
TrustedRegistrationScope::~TrustedRegistrationScope() {
    t_trusted_registration_scope = previous_;
}

}  // namespace vorn::scripting
