#include "vorn_engine/sync_inbox.hpp"

namespace vorn::engine {

SyncInbox::SyncInbox() = default;
SyncInbox::SyncInbox(SyncInbox&&) = default;
SyncInbox& SyncInbox::operator=(SyncInbox&&) = default;
SyncInbox::~SyncInbox() = default;

}  // namespace vorn::engine
