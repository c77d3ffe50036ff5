#include "vorn_engine/sync_inbox.hpp"
