/*
 * Exercises the way C++ callbacks become script functions. An ApiFunctionBuilder gathers the
 * callback, signature, description and parameters; register_in stores the function in the table on
 * top of the Lua stack and records its documentation, and publish_namespace turns that table into
 * a global. A script call then passes through a dispatch that looks up a binding by id and checks
 * the arguments before the callback runs. Bindings and documentation are kept outside the VM's
 * tables and found by id or key, so the tests use separate namespace names. The last tests cover
 * row tables, which produce builders in bulk, and moving a builder between lists.
 */
#include "vorn_scripting/api_binding/api_function.hpp"
#include "luau_fixture.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/function_lists.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_log/ring.hpp"

namespace vorn::scripting {
namespace {

// Returns its arguments' count and echoes the first one.
int echo(lua_State* L) {
    // The count is read before anything is pushed; afterwards it would include the pushed integer.
    // With no arguments there is nothing to echo, so one result is returned instead of two.
    int n = lua_gettop(L);
    lua_pushinteger(L, n);
    if (n > 0) lua_pushvalue(L, 1);
    return n > 0 ? 2 : 1;
}

int fail_with_table(lua_State* L) {
    lua_newtable(L);
    lua_pushliteral(L, "payload");
    lua_setfield(L, -2, "reason");
    // The error value is the table itself, left on top once setfield has consumed the string.
    // lua_error does not return, hence no return statement.
    lua_error(L);
}

// Same results as echo under another function address, which matters because binding ids are
// shared by callback and signature.
int other_echo(lua_State* L) {
    return echo(L);
}

class Registration : public testing::LuauFixture {
  protected:
    // Registers into a fresh table published as the global `name` (internal form "__name").
    Result<void> register_and_publish(ApiFunctionBuilder builder, bool internal_form = false) {
        // register_in writes into the table on top of the stack, so the table has to be pushed
        // first.
        lua_newtable(L);
        std::string ns = builder.descriptor.namespace_name;
        auto done = builder.register_in(L);
        // On failure the table is still on the stack and is popped here to restore the balance;
        // otherwise it stays there for publish_namespace.
        if (!done) {
            lua_pop(L, 1);
            return done;
        }
        return publish_namespace(L, ns, internal_form);
    }
};

TEST_F(Registration, CallsGoThroughTheCheckingDispatch) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regtest", "setName")
                                         .callback(echo)
                                         .signature("regtest.setName(name)")
                                         .description("Sets the name.")
                                         .param("name", "string", "the new name")));
    // run returns an error message or nothing, so EXPECT_FALSE means the script finished. Getting
    // back 1 and 'door' shows that the dispatch hands the arguments on unchanged.
    EXPECT_FALSE(run("local n, v = regtest.setName('door') assert(n == 1 and v == 'door')"));
    EXPECT_EQ(run("regtest.setName('a', 'b')"), "too many arguments — expected 1, got 2");
    EXPECT_EQ(run("regtest.setName(5)"), "argument #1 'name': expected string, got number");
}

// Arguments of exactly their declared primitive type pass without the full check; every other
// call still gets the full check's verdict and words.
TEST_F(Registration, PlainArgumentsAndRefusalsThroughTheDispatch) {
    // Two ways of allowing nil side by side: weight is declared with optional_param, flag through
    // the question mark in its type. The refusal for flag names plain "boolean", without the mark.
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regmix", "set")
                                         .callback(echo)
                                         .signature("regmix.set(name, weight, flag)")
                                         .description("Sets.")
                                         .param("name", "string", "the name")
                                         .optional_param("weight", "number", "how heavy")
                                         .param("flag", "boolean?", "a flag")));
    // One parameter is declared, but the "..." in the signature lifts the upper limit, so further
    // arguments of differing types pass while level is still checked.
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regrest", "log")
                                         .callback(echo)
                                         .signature("regrest.log(level, ...)")
                                         .description("Logs.")
                                         .param("level", "string", "the level")));
    // Both unions accept a string, but they treat tables differently: target takes any table,
    // whereas other takes one just when it has the shape of an entity proxy, as { id = 'e1' } does
    // and {} does not.
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regunion", "pick")
                                         .callback(echo)
                                         .signature("regunion.pick(target, other, extra)")
                                         .description("Picks.")
                                         .param("target", "string | table", "what")
                                         .optional_param("other", "string | entityProxy", "who")
                                         .optional_param("extra", "any", "anything")));
    // A missing argument is reported like an explicit nil, so set() and set(nil, 2) give the same
    // words. For target, whose type does not mention entityProxy, a table with an id still reaches
    // the callback as a table.
    const struct {
        const char* call;
        const char* refusal;  // "" when the call goes through
    } cases[] = {
        {"regmix.set('a')", ""},
        {"regmix.set('a', 2)", ""},
        {"regmix.set('a', nil, true)", ""},
        {"regmix.set('a', 2, nil)", ""},
        {"regmix.set()", "argument #1 'name': expected string, got nil"},
        {"regmix.set(nil, 2)", "argument #1 'name': expected string, got nil"},
        {"regmix.set('a', 'heavy')", "argument #2 'weight': expected number, got string"},
        {"regmix.set('a', 2, 'yes')", "argument #3 'flag': expected boolean, got string"},
        {"regmix.set('a', 2, true, 4)", "too many arguments — expected 3, got 4"},
        {"regrest.log('info', 1, {}, nil, 'x')", ""},
        {"regrest.log(3)", "argument #1 'level': expected string, got number"},
        {"regunion.pick('a')", ""},
        {"regunion.pick({})", ""},
        {"regunion.pick('a', 'e1')", ""},
        {"local _, v = regunion.pick({ id = 'e1' }) assert(type(v) == 'table')", ""},
        {"regunion.pick('a', { id = 'e1' })", ""},
        {"regunion.pick('a', nil, function() end)", ""},
        {"regunion.pick('a', nil, 1, 2)", "too many arguments — expected 3, got 4"},
        {"regunion.pick(3)",
         "argument #1 'target': value did not match any branch of union 'string | table' (got "
         "number)"},
        {"regunion.pick('a', {})",
         "argument #2 'other': value did not match any branch of union 'string | entityProxy' "
         "(got table)"},
    };
    // value_or maps a finished script to "", so accepted and refused calls share one comparison.
    for (const auto& c : cases)
        EXPECT_EQ(run(c.call).value_or(""), c.refusal) << c.call;
}

TEST_F(Registration, MethodSignaturesCountArgumentsAfterTheReceiver) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regmethod", "read")
                                         .callback(echo)
                                         .signature("regmethod:read(offset)")
                                         .description("Reads.")
                                         .param("offset", "integer", "where")));
    // The colon call passes the table itself as the first argument, so echo counts 2: the receiver
    // and the offset.
    EXPECT_FALSE(run("local n = regmethod:read(3) assert(n == 2)"));
    // The offset sits in the second stack slot but is reported as #1, since numbering starts after
    // the receiver. 3.5 is a number to Luau, so the message can say no more than "got number" when
    // the fraction is refused.
    EXPECT_EQ(run("regmethod:read(3.5)"), "argument #1 'offset': expected integer, got number");
    // What marks a method is a single colon before the parameter list. The double colon in "a::b"
    // and the colon inside the parameters of "f" do not count.
    EXPECT_TRUE(signature_declares_method("buffer:read(offset)"));
    EXPECT_FALSE(signature_declares_method("a::b(x)"));
    EXPECT_FALSE(signature_declares_method("f(t: {a:b})"));
}

TEST_F(Registration, CallbackErrorsReachTheCallerUnchanged) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regfail", "boom")
                                         .callback(fail_with_table)
                                         .signature("regfail.boom()")
                                         .description("Fails.")));
    // Reading e.reason works only if the original table arrives; an error turned into text on the
    // way would fail the comparison.
    EXPECT_FALSE(run("local ok, e = pcall(regfail.boom) assert(not ok and e.reason == 'payload')"));
}

TEST_F(Registration, MissingPartsFailInOrder) {
    struct Case {
        ApiFunctionBuilder builder;
        std::string message;
    };
    // Each case supplies one part more than the one before, so the messages reveal the order of
    // the checks: handler, signature, description.
    std::vector<Case> cases = {
        {ApiFunctionBuilder("ns", "f"), "ns.f: missing handler"},
        {ApiFunctionBuilder("ns", "f").callback(echo), "ns.f: missing sig"},
        {ApiFunctionBuilder("ns", "f").callback(echo).signature("ns.f()"), "ns.f: missing desc"},
    };
    for (auto& c : cases) {
        lua_newtable(L);
        auto done = c.builder.register_in(L);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.message);
        // Drops the table of this round, since a refused registration leaves it on the stack.
        lua_pop(L, 1);
    }
}

TEST_F(Registration, TrustedOnlyFunctionsExistOnlyInsideTheTrustedScope) {
    // Produces a fresh builder for each of the two registrations, so both start from the same
    // description.
    auto trusted = [] {
        return ApiFunctionBuilder("regtrusted", "secret")
            .callback(echo)
            .signature("regtrusted.secret()")
            .description("Trusted.")
            .alias("hidden")
            .trusted_only();
    };
    // Outside the scope, registration still reports success but adds neither the function nor its
    // documentation. A caller cannot tell from the result that the function was skipped.
    ASSERT_TRUE(register_and_publish(trusted()));
    // rawget bypasses the namespace's __index, so looking for the absent member does not itself
    // log a warning.
    EXPECT_FALSE(run("assert(rawget(regtrusted, 'secret') == nil)"));
    EXPECT_FALSE(api_doc_for("regtrusted/secret"));

    {
        // The scope object has to be alive while the function registers; the flag is false again
        // once the block ends.
        TrustedRegistrationScope scope;
        ASSERT_TRUE(register_and_publish(trusted()));
    }
    EXPECT_FALSE(trusted_registration_scope());
    // The scope matters for registering, not for calling: the function runs after the scope has
    // closed. Its alias and its documentation are left out even though registration succeeded.
    EXPECT_FALSE(
        run("assert(regtrusted.secret() == 0) assert(rawget(regtrusted, 'hidden') == nil)"));
    EXPECT_FALSE(api_doc_for("regtrusted/secret"));
}

TEST_F(Registration, IdsAreSharedByCallbackAndSignature) {
    auto a = register_runtime_binding(other_echo, {}, "idtest.f(a)");
    // The parameters differ from the first call, but they are not part of the identity, so the
    // same id comes back.
    auto b = register_runtime_binding(other_echo, {{"x", "number", "", false}}, "idtest.f(a)");
    auto c = register_runtime_binding(other_echo, {}, "idtest.g(a)");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A later registration under the same id does not overwrite the stored checks: the list is
    // still the empty one from the first call, not the one with "x".
    EXPECT_TRUE(runtime_binding(a)->params.empty()) << "the first registration's parameters stay";
}

TEST_F(Registration, CheckListFollowsTheSignature) {
    const std::vector<ParamSpec> one{{"r", "number", "", false}};
    // With several alternatives, one declared parameter cannot describe the argument list, as r,
    // g, b, a? and color differ in length. The check list is reduced to a single variadic entry.
    auto alternatives =
        runtime_binding(register_runtime_binding(other_echo, one, "l.c(r, g, b, a?) | l.c(color)"));
    ASSERT_EQ(alternatives->params.size(), 1u);
    EXPECT_TRUE(alternatives->params[0].is_variadic());
    // Here the declared r is kept and a variadic entry is added behind it, because the signature
    // contains "..." even though it stands inside braces.
    auto literal = runtime_binding(register_runtime_binding(other_echo, one, "l.d(r, {...})"));
    ASSERT_EQ(literal->params.size(), 2u);
    EXPECT_TRUE(literal->params[1].is_variadic());
    auto proxies = runtime_binding(register_runtime_binding(
        other_echo, {{"x", "number", "", false}, {"who", "entityProxy?", "", false}},
        "l.e(x, who) | l.e()"));
    // Proxy positions come from the declared parameters, counted from 1, and survive the
    // alternatives in the signature. The question mark in "entityProxy?" does not hide the type.
    EXPECT_EQ(proxies->entity_proxy_positions, (std::vector<std::uint32_t>{2}));
}

TEST_F(Registration, AliasesGetTheirOwnSignatureAndDocumentation) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regalias", "f")
                                         .callback(other_echo)
                                         .signature("regalias.f(a, b)")
                                         .description("F.")
                                         .param("a", "number", "")
                                         .param("b", "number", "")
                                         .alias("__f")
                                         .see_also("regalias.g")));
    auto alias_doc = api_doc_for("regalias/__f");
    ASSERT_TRUE(alias_doc);
    // The function name at the front of the signature is replaced by the alias, while the
    // parameter list is kept.
    EXPECT_EQ(alias_doc->signature, "regalias.__f(a, b)");
    // The dotted name given to see_also is stored as a documentation key with a slash. The
    // relation belongs to the primary name; the alias has no entry at all, hence nullopt rather
    // than an empty list.
    EXPECT_EQ(related_functions("regalias/f"), (std::vector<std::string>{"regalias/g"}));
    EXPECT_EQ(related_functions("regalias/__f"), std::nullopt);
    EXPECT_FALSE(run("assert(regalias.__f(1, 2) == 2)"));
    // Rewriting the signature gives the alias a binding id of its own, although the callback is
    // the same.
    EXPECT_NE(register_runtime_binding(other_echo, {}, "regalias.f(a, b)"),
              register_runtime_binding(other_echo, {}, "regalias.__f(a, b)"));

    // A signature that does not start with the function's name is reused, and so is its id.
    lua_newtable(L);
    ASSERT_TRUE(ApiFunctionBuilder("regalias2", "f")
                    .callback(other_echo)
                    .signature("other(a)")
                    .description("F.")
                    .alias("g")
                    .register_in(L));
    EXPECT_EQ(api_doc_for("regalias2/g")->signature, "other(a)");
    lua_pop(L, 1);

    lua_newtable(L);
    // The explicit length of 3 is needed because a string built from the bare literal would end at
    // the NUL and hold just "b".
    auto bad = ApiFunctionBuilder("regalias3", "f")
                   .callback(other_echo)
                   .signature("regalias3.f()")
                   .description("F.")
                   .alias(std::string("b\0d", 3))
                   .register_in(L);
    ASSERT_FALSE(bad);
    // The length is spelled out for the same reason: the expected message is 39 characters long
    // and has the NUL in its middle.
    EXPECT_EQ(bad.error(), std::string("regalias3.f: alias 'b\0d' contains a NUL", 39));
    lua_pop(L, 1);
}

TEST_F(Registration, DocumentationOfARegisteredFunction) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regdoc", "spawn")
                                         .callback(other_echo)
                                         .signature("regdoc.spawn(name, parent?)")
                                         .description("Spawns an entity.")
                                         .param("name", "string", "its name")
                                         .optional_param("parent", "entityProxy", "where it hangs")
                                         .returns("string", "the entity id")
                                         .example("regdoc.spawn('door')")));
    // The key joins namespace and name with a slash. optional_param shows up as the true at the
    // end of the parent entry, while its type text stays "entityProxy" without a question mark.
    // The closing false is the internal flag, as the namespace was published under its plain name.
    ApiDocRecord expected{
        "regdoc/spawn",
        "regdoc.spawn(name, parent?)",
        "Spawns an entity.",
        {{"name", "string", "its name", false}, {"parent", "entityProxy", "where it hangs", true}},
        {"regdoc.spawn('door')"},
        std::make_pair(std::string("string"), std::string("the entity id")),
        false};
    EXPECT_EQ(api_doc_for("regdoc/spawn"), expected);
    EXPECT_EQ(api_doc_kind_for("regdoc/spawn"), 0);
}

TEST_F(Registration, FirstPublicationDecidesVisibility) {
    auto builder = [] {
        return ApiFunctionBuilder("regvis", "f")
            .callback(other_echo)
            .signature("regvis.f()")
            .description("F.");
    };
    // The internal form publishes the global with two leading underscores, but the documentation
    // key stays "regvis/f".
    ASSERT_TRUE(register_and_publish(builder(), true));
    EXPECT_TRUE(api_doc_for("regvis/f")->internal);
    EXPECT_FALSE(run("assert(__regvis.f() == 0)"));
    ASSERT_TRUE(register_and_publish(builder(), false));
    // Publishing again under the plain name does not clear the flag set by the first publication.
    EXPECT_TRUE(api_doc_for("regvis/f")->internal);
}

TEST_F(Registration, PlainNamespacesWarnOnMissingMembers) {
    ASSERT_TRUE(register_and_publish(ApiFunctionBuilder("regplain", "f")
                                         .callback(other_echo)
                                         .signature("regplain.f()")
                                         .description("F.")));
    // Empties the log ring so that the three entries counted below come from this script alone.
    log::log_ring_clear();
    // Missing members read as nil and do not raise. The warning can print a string or number key,
    // but a table key has no text form and appears as '?'.
    EXPECT_FALSE(run(
        "assert(regplain.nothing == nil) assert(regplain[3] == nil) assert(regplain[{}] == nil)"));
    auto entries = log::log_ring_snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message,
              "[API] 'regplain' has no method or property 'nothing' — returning nil");
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_EQ(entries[0].type, "SCRIPT");
    EXPECT_EQ(entries[1].message, "[API] 'regplain' has no method or property '3' — returning nil");
    EXPECT_EQ(entries[2].message, "[API] 'regplain' has no method or property '?' — returning nil");
}

TEST_F(Registration, PlainPublicationKeepsAnExistingIndex) {
    // The first table is the namespace and the second its metatable. setfield and setmetatable
    // each consume the value on top, which leaves the namespace on the stack for publication.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "fallback");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    ASSERT_TRUE(publish_namespace(L, "regkeep", false));
    // A handler that is already present wins over the one that warns about missing members.
    EXPECT_FALSE(run("assert(getmetatable(regkeep).__index == 'fallback')"));
}

TEST_F(Registration, MissingBindingIsRaisedWithItsId) {
    // The trampoline finds its binding through the id held in the closure's upvalue. 999999 has no
    // registration behind it, so the call has to raise an error instead of reaching a callback.
    lua_pushinteger(L, 999999);
    lua_pushcclosurek(L, api_dispatch_trampoline, "ghost", 1, nullptr);
    lua_setglobal(L, "ghost");
    EXPECT_EQ(run("ghost()"), "runtime binding 999999 is missing");
}

// A namespace borrowing rows from another list by name: a present row moves over, a missing
// one leaves both lists as they were instead of reading past the end.
// A row's signature is completed from its table's namespace only when it starts with the
// parameter list; the table's defaults reach every row, and a row held while later rows are
// added is still the one the table publishes.
TEST_F(Registration, RowTablesNameTheirNamespaceOnce) {
    tables::BindingRows rows("rowtest", {.internal = true, .own_argument_checks = true});
    // The reference is held across 66 further rows, so the row storage must not relocate its
    // elements as it grows. The parameters added through it below have to appear in the builder
    // that take returns.
    ApiFunctionBuilder& first = rows.fn("first", echo, "(a, b?) -> number", "The first.");
    for (int i = 0; i < 64; ++i)
        rows.fn("filler", echo, "()", "Filler.");
    first.param("a", "string", "a").optional_param("b", "number", "b");
    rows.fn("method", echo, "buffer:read(offset)", "Kept as written.");
    rows.fn("plain", other_echo, "rowtest.plain()", "Kept as written.").trusted_only();

    const std::vector<ApiFunctionBuilder> taken = rows.take();
    // 67 is the first row, 64 fillers, "method" and "plain"; the last two therefore sit at indexes
    // 65 and 66.
    ASSERT_EQ(taken.size(), 67u);
    // take hands the rows over, so a second call finds none.
    EXPECT_TRUE(rows.take().empty());
    const ApiFunctionDescriptor& d = taken.front().descriptor;
    EXPECT_EQ(d.namespace_name, "rowtest");
    EXPECT_EQ(d.signature, "rowtest.first(a, b?) -> number");
    EXPECT_EQ(d.params.size(), 2u);
    EXPECT_TRUE(d.internal && d.own_argument_checks && !d.trusted_only);
    // The recorded source is the file that calls fn, not the header that declares the row table.
    EXPECT_NE(std::string(d.source_file).find("api_function_test.cpp"), std::string::npos);
    EXPECT_EQ(taken[65].descriptor.signature, "buffer:read(offset)");
    EXPECT_EQ(taken[66].descriptor.signature, "rowtest.plain()");
    EXPECT_TRUE(taken[66].descriptor.trusted_only);

    // With internal_signatures the completed signature carries the underscored name, which the
    // plain internal option above does not cause.
    tables::BindingRows internal("rowtest", {.internal_signatures = true});
    internal.fn("hidden", echo, "(id) -> string", "Spelled as published.");
    EXPECT_EQ(internal.take().front().descriptor.signature, "__rowtest.hidden(id) -> string");
}

// A table whose row fails to register is not published, and the stack is as it was.
TEST_F(Registration, PublishedRowsStopAtTheFirstFailingRow) {
    tables::BindingRows rows("rowfail");
    // The good row comes first on purpose of the order: it registers before the bad one fails, so
    // the checks below show that a partly filled table is not published.
    rows.fn("good", echo, "()", "Fine.");
    rows.fn("bad", nullptr, "()", "No handler.");
    const int top = lua_gettop(L);
    auto done = tables::publish_rows(L, std::move(rows), false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "rowfail.bad: missing handler");
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_FALSE(run("assert(rowfail == nil)"));

    tables::BindingRows fine("rowfine");
    fine.fn("good", echo, "(x)", "Fine.").param("x", "number", "x");
    // The last argument selects the internal form, so the script has to call __rowfine. The
    // documented signature still reads "rowfine.good(x)", because internal_signatures was not set
    // for this table.
    ASSERT_TRUE(tables::publish_rows(L, std::move(fine), true));
    EXPECT_FALSE(run("local n = __rowfine.good(3) assert(n == 1)"));
    EXPECT_EQ(api_doc_for("rowfine/good")->signature, "rowfine.good(x)");
}

TEST(MoveFunction, MovesThePresentRowAndReportsAMissingOne) {
    struct Case {
        const char* name;
        bool moved;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"read", true, {"exists"}},
        {"exists", true, {"read"}},
        {"write", false, {"read", "exists"}},
        {"", false, {"read", "exists"}},
    };
    // Both lists are rebuilt for each case, since a successful move changes them both.
    for (const auto& c : cases) {
        std::vector<ApiFunctionBuilder> from;
        from.emplace_back("vfs", "read");
        from.emplace_back("vfs", "exists");
        std::vector<ApiFunctionBuilder> to;
        to.emplace_back("vfs", "first");
        EXPECT_EQ(move_function(from, c.name, to), c.moved) << c.name;
        std::vector<std::string> left;
        for (const auto& builder : from)
            left.push_back(builder.descriptor.name);
        // The remaining rows must be intact and in order, also when the name is unknown or empty
        // and nothing may move.
        EXPECT_EQ(left, c.left) << c.name;
        ASSERT_EQ(to.size(), c.moved ? 2u : 1u) << c.name;
        if (c.moved) {
            // A moved row is appended after the existing "first" row, so it is found at the back.
            EXPECT_EQ(to.back().descriptor.name, c.name);
        }
    }
}

}  // namespace
}  // namespace vorn::scripting
