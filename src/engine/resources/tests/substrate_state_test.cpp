// The kernel registry the engine world starts with.

#include "vorn_engine/substrate_state.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

class NamedKernel final : public Kernel {
  public:
    explicit NamedKernel(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }

  private:
    std::string name_;
};

TEST(KernelRegistry, BuiltinsFirstThenTheNextIds) {
    KernelRegistry registry = builtin_kernel_registry();
    EXPECT_EQ(registry.id_of("copy_buffer"), 1u);
    EXPECT_EQ(registry.id_of("scatter_components"), 4u);
    EXPECT_EQ(registry.register_kernel(std::make_shared<NamedKernel>("blur")), 5u);
    // A name registered again maps to its new id; the old id still reaches the old kernel.
    EXPECT_EQ(registry.register_kernel(std::make_shared<NamedKernel>("copy_buffer")), 6u);
    EXPECT_EQ(registry.id_of("copy_buffer"), 6u);
    ASSERT_TRUE(registry.kernels.count(1));
    EXPECT_EQ(registry.kernels.at(1)->name(), "copy_buffer");
    EXPECT_FALSE(registry.id_of("missing").has_value());
    EXPECT_EQ(registry.name_of(1), "copy_buffer");
    EXPECT_EQ(registry.name_of(6), "copy_buffer");
    EXPECT_EQ(registry.name_of(5), "blur");
    EXPECT_FALSE(registry.name_of(0).has_value());
    EXPECT_FALSE(registry.name_of(7).has_value());
}

TEST(KernelRegistry, TheSlotHoldsTheNewestRegistryWeakly) {
    auto first = std::make_shared<SharedJobRegistry>();
    set_substrate_state_slot(first);
    EXPECT_EQ(substrate_state_slot(), first);
    first.reset();
    EXPECT_EQ(substrate_state_slot(), nullptr);
}

}  // namespace
}  // namespace vorn::engine
