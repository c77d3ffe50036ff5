#pragma once
// The stand-in service with every call content sync makes: inline text blobs, the blob
// storage procedures and the manifest reducers.

#include <gtest/gtest.h>

#include <memory>

#include "service.hpp"

namespace vorn::content_sync::testing {

inline void start_content_service(std::unique_ptr<dbclient::standin::Service>& service,
                                  dbclient::standin::ServiceOptions options = {}) {
    auto started = dbclient::standin::Service::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    service = std::move(*started);
    dbclient::standin::add_conformance_calls(*service);
    dbclient::standin::add_blob_calls(*service);
    dbclient::standin::add_manifest_calls(*service);
}

}  // namespace vorn::content_sync::testing
