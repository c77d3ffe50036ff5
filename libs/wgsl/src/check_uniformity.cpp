// Uniformity: barriers, derivatives and the samples that take derivatives need every
// invocation of a group to reach them together, so they may only be called where control
// flow is uniform. Each function becomes a dependency graph (a node depends on the nodes
// it has edges to), built in one pass over its statements: loops get placeholder nodes for
// their head, whose edges are added as breaks, continues and back edges are met, so the
// work stays linear in the size of the function. What the graph shows is summarised per
// function, callees first, and each call applies its callee's summary.
#include <algorithm>
#include <optional>
#include <queue>

#include "checker.hpp"

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;
namespace {

using Node = uint32_t;
constexpr Node kNonUniform = 0;  // reached from a value that may differ between invocations
constexpr Node kEntryFlow = 1;   // the control flow on entry to the function
constexpr Node kFirstParam = 2;

// What a function's result (or what it stores through a pointer parameter) depends on,
// in terms its callers can translate.
struct Dependence {
    bool non_uniform = false;
    bool entry_flow = false;
    std::vector<uint32_t> params;
};

struct Summary {
    bool done = false;
    bool needs_uniform_flow = false;
    std::string reason;  // the built-in behind the requirement
    std::vector<bool> param_must_be_uniform;
    std::vector<std::string> param_reason;
    Dependence result;
    std::vector<std::optional<Dependence>> stored_through;  // per pointer parameter written to
};

struct Requirement {
    Node node;
    std::string message;
    SourceSpan span;
    std::string reason;
};

bool is_derivative(std::string_view n) {
    static constexpr std::string_view kNames[] = {
        "dpdx",          "dpdxCoarse",        "dpdxFine",
        "dpdy",          "dpdyCoarse",        "dpdyFine",
        "fwidth",        "fwidthCoarse",      "fwidthFine",
        "textureSample", "textureSampleBias", "textureSampleCompare"};
    return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}

bool is_barrier(std::string_view n) {
    return n == "workgroupBarrier"sv || n == "storageBarrier"sv || n == "textureBarrier"sv ||
           n == "workgroupUniformLoad"sv;
}

// The severity a diagnostic rule is given by a list of `diagnostic(severity, rule)` controls.
std::optional<std::string> severity_in(const Module& m, const std::vector<Attribute>& attributes,
                                       const char* rule) {
    for (const Attribute& a : attributes) {
        if (a.name != "diagnostic"sv || a.arguments.size() != 2) continue;
        if (m.expressions[a.arguments[1]].name == rule) return m.expressions[a.arguments[0]].name;
    }
    return std::nullopt;
}

class Uniformity {
  public:
    Uniformity(const Module& m, const std::vector<std::vector<uint32_t>>& calls)
        : m_(m), calls_(calls), summaries_(m.functions.size()) {
        derivative_errors_ = true;
        for (const Directive& d : m.directives) {
            if (d.kind == DirectiveKind::Diagnostic && d.names.size() == 2 &&
                d.names[1] == "derivative_uniformity"sv) {
                derivative_errors_ = d.names[0] == "error"sv;
            }
        }
    }

    // Callees before callers, walked without recursion: call chains can be long.
    void run() {
        std::vector<uint8_t> state(m_.functions.size(), 0);
        for (uint32_t root = 0; root < m_.functions.size(); ++root) {
            if (state[root]) continue;
            std::vector<std::pair<uint32_t, size_t>> stack = {{root, 0}};
            state[root] = 1;
            while (!stack.empty()) {
                auto& [f, next] = stack.back();
                if (next < calls_[f].size()) {
                    uint32_t callee = calls_[f][next++];
                    if (!state[callee]) {
                        state[callee] = 1;
                        stack.push_back({callee, 0});
                    }
                    continue;
                }
                summarise(f);
                state[f] = 2;
                stack.pop_back();
            }
        }
    }

  private:
    struct Root {
        enum Kind : uint8_t { None, Local, Param, Global } kind = None;
        uint32_t index = 0;
    };
    struct LoopFrame {
        Node head_flow;
        std::vector<Node> head_locals;
        std::vector<Node> head_params;
        std::vector<std::vector<Node>> exits;  // local states where the loop is left
        std::vector<std::vector<Node>> exit_params;
        bool is_switch = false;
    };

    // ---- graph ----------------------------------------------------------------------------
    // Nodes are only counted and edges kept in one flat list: a join makes a node with two
    // edges, and a list of its own for each would be an allocation per join.
    Node node() { return nodes_++; }
    void edge(Node from, Node to) {
        if (from != to) edges_.push_back({from, to});
    }
    Node join(Node a, Node b) {
        if (a == b) return a;
        Node n = node();
        edge(n, a);
        edge(n, b);
        return n;
    }
    Node join(const std::vector<Node>& nodes) {
        if (nodes.empty()) return flow_;
        Node n = nodes[0];
        for (size_t i = 1; i < nodes.size(); ++i)
            n = join(n, nodes[i]);
        return n;
    }
    std::vector<Node> join_states(const std::vector<std::vector<Node>>& states) {
        std::vector<Node> out = states[0];
        for (size_t s = 1; s < states.size(); ++s) {
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = join(out[i], states[s][i]);
        }
        return out;
    }

    // The graph's edges turned around, in one flat list: the sources of node n's edges are
    // `sources[starts[n]]` up to `sources[starts[n + 1]]`. Made once per function for all of
    // its reachability questions, which under the sanitizers cost most of a shader's check
    // when each built a list per node of its own.
    // The buffers are members, reused from function to function.
    struct Reversed {
        std::vector<uint32_t> starts;
        std::vector<Node> sources;
        std::vector<uint32_t> fill;
    };
    void reverse_edges() {
        Reversed& r = reversed_;
        r.starts.assign(nodes_ + 1, 0);
        for (const Edge& e : edges_)
            ++r.starts[e.to + 1];
        for (size_t n = 1; n < r.starts.size(); ++n)
            r.starts[n] += r.starts[n - 1];
        r.sources.resize(r.starts.back());
        r.fill.assign(r.starts.begin(), r.starts.end() - 1);
        for (const Edge& e : edges_)
            r.sources[r.fill[e.to]++] = e.from;
    }

    // Marks in `seen` (one byte per node, from `seen[0]`) every node from which `target`
    // can be reached.
    void reaching(Node target, uint8_t* seen) {
        const Reversed& reverse = reversed_;
        std::vector<Node>& work = work_;
        work.clear();
        work.push_back(target);
        seen[target] = 1;
        while (!work.empty()) {
            const Node n = work.back();
            work.pop_back();
            for (uint32_t at = reverse.starts[n]; at < reverse.starts[n + 1]; ++at) {
                const Node from = reverse.sources[at];
                if (!seen[from]) {
                    seen[from] = 1;
                    work.push_back(from);
                }
            }
        }
    }

    // ---- functions --------------------------------------------------------------------------
    void summarise(uint32_t f) {
        Summary& s = summaries_[f];
        const Function& fn = m_.functions[f];
        function_ = f;
        edges_.clear();
        nodes_ = static_cast<Node>(kFirstParam + fn.parameters.size());
        requirements_.clear();
        returns_.clear();
        return_flows_.clear();
        loops_.clear();
        stored_.assign(fn.parameters.size(), {});
        bool entry = fn.stage != Stage::None;
        derivative_here_ = derivative_errors_;
        if (auto sev = severity_in(m_, fn.attributes, "derivative_uniformity"))
            derivative_here_ = *sev == "error"sv;

        params_.clear();
        for (uint32_t i = 0; i < fn.parameters.size(); ++i) {
            Node p = kFirstParam + i;
            if (entry && input_may_differ(fn.parameters[i])) edge(p, kNonUniform);
            params_.push_back(p);
        }
        param_contents_ = params_;
        flow_ = entry ? node() : kEntryFlow;  // an entry point starts uniform
        locals_.assign(fn.locals.size(), flow_);
        aliases_.assign(fn.locals.size(), {});
        alias_index_.assign(fn.locals.size(), flow_);
        reachable_ = true;
        block(fn.body);

        // Every node is made before reachability is computed.
        std::optional<Node> result;
        if (!returns_.empty()) result = join(returns_);
        std::vector<std::optional<Node>> stored(fn.parameters.size());
        for (uint32_t i = 0; i < fn.parameters.size(); ++i) {
            if (!stored_[i].empty()) stored[i] = join(stored_[i]);
        }
        reverse_edges();
        // One row of marks per question: non-uniform values, the entry flow, then each
        // parameter.
        const size_t nodes = nodes_;
        reached_.assign(nodes * (2 + fn.parameters.size()), 0);
        const uint8_t* non_uniform = reached_.data();
        const uint8_t* from_entry = reached_.data() + nodes;
        reaching(kNonUniform, reached_.data());
        reaching(kEntryFlow, reached_.data() + nodes);
        auto from_param = [&](uint32_t i) { return reached_.data() + nodes * (2 + i); };
        for (uint32_t i = 0; i < fn.parameters.size(); ++i)
            reaching(kFirstParam + i, from_param(i));

        s.param_must_be_uniform.assign(fn.parameters.size(), false);
        s.param_reason.assign(fn.parameters.size(), "");
        for (const Requirement& r : requirements_) {
            if (non_uniform[r.node]) {
                throw CheckFailure{Error{r.message, r.span, {"in function '" + fn.name + "'"}}};
            }
            if (from_entry[r.node] && !s.needs_uniform_flow) {
                s.needs_uniform_flow = true;
                s.reason = r.reason;
            }
            for (uint32_t i = 0; i < fn.parameters.size(); ++i) {
                if (from_param(i)[r.node] && !s.param_must_be_uniform[i]) {
                    s.param_must_be_uniform[i] = true;
                    s.param_reason[i] = r.reason;
                }
            }
        }
        auto dependence = [&](Node n) {
            Dependence d;
            d.non_uniform = non_uniform[n];
            d.entry_flow = from_entry[n];
            for (uint32_t i = 0; i < fn.parameters.size(); ++i) {
                if (from_param(i)[n]) d.params.push_back(i);
            }
            return d;
        };
        if (result) s.result = dependence(*result);
        s.stored_through.assign(fn.parameters.size(), std::nullopt);
        for (uint32_t i = 0; i < fn.parameters.size(); ++i) {
            if (stored[i]) s.stored_through[i] = dependence(*stored[i]);
        }
        s.done = true;
    }

    // Entry point inputs differ between invocations, except the workgroup's id and count.
    bool input_may_differ(const Parameter& p) const {
        auto differs = [](const InterfaceAttributes& io) {
            return io.builtin != Builtin::WorkgroupId && io.builtin != Builtin::NumWorkgroups;
        };
        const Type& t = m_.types[p.resolved_type];
        if (t.kind != TypeKind::Struct) return differs(p.io);
        for (const StructMember& member : m_.structs[t.struct_index].members) {
            if (differs(member.io)) return true;
        }
        return false;
    }

    void require(Node n, std::string message, SourceSpan span, std::string reason) {
        requirements_.push_back({n, std::move(message), span, std::move(reason)});
    }

    // ---- statements -------------------------------------------------------------------------
    void block(StmtId id) {
        if (id == kNone) return;
        const Statement& s = m_.statements[id];
        if (s.kind != StmtKind::Block) return statement(id);
        for (StmtId child : s.body) {
            if (!reachable_) break;
            statement(child);
        }
    }

    // Statements after a compound one run in the flow that entered it, joined with the flow
    // of every return inside it: invocations that returned are gone.
    void after_compound(Node before, size_t returns_before) {
        Node flow = before;
        for (size_t i = returns_before; i < returns_.size(); ++i)
            flow = join(flow, return_flows_[i]);
        flow_ = flow;
    }

    void statement(StmtId id) {
        const Statement& s = m_.statements[id];
        switch (s.kind) {
            case StmtKind::Block: {
                Node before = flow_;
                size_t returns = returns_.size();
                block(id);
                if (reachable_) after_compound(before, returns);
                return;
            }
            case StmtKind::Return: {
                Node value = s.expr != kNone ? eval(s.expr) : flow_;
                returns_.push_back(value);
                return_flows_.resize(returns_.size());
                return_flows_.back() = flow_;
                // Invocations that return leave the loops they are in: later iterations run without
                // them.
                for (LoopFrame& l : loops_)
                    edge(l.head_flow, flow_);
                reachable_ = false;
                return;
            }
            case StmtKind::Discard:
                return;  // the invocation goes on as a helper: flow is unchanged
            case StmtKind::Const:
            case StmtKind::Let:
            case StmtKind::Var: {
                Node value =
                    s.expr != kNone ? join(eval_for_binding(s.expr, s.local), flow_) : flow_;
                locals_[s.local] = value;
                return;
            }
            case StmtKind::Assign:
                if (s.expr == kNone) {
                    eval(s.value);
                    return;
                }
                store(s.expr, eval(s.value), s.op != AssignOp::Plain);
                return;
            case StmtKind::Increment:
            case StmtKind::Decrement:
                store(s.expr, flow_, true);
                return;
            case StmtKind::Call:
                eval(s.expr);
                return;
            case StmtKind::ConstAssert:
                return;
            case StmtKind::If: {
                Node before = flow_;
                size_t returns = returns_.size();
                Node condition = eval(s.expr);
                std::vector<Node> entry_locals = locals_, entry_params = param_contents();
                std::vector<std::vector<Node>> ends, end_params;
                flow_ = condition;
                block(s.then_block);
                if (reachable_) {
                    ends.push_back(locals_);
                    end_params.push_back(param_contents());
                }
                locals_ = entry_locals;
                set_param_contents(entry_params);
                reachable_ = true;
                flow_ = condition;
                if (s.else_block != kNone) block(s.else_block);
                if (reachable_) {
                    ends.push_back(locals_);
                    end_params.push_back(param_contents());
                }
                meet(ends, end_params, before, returns);
                return;
            }
            case StmtKind::Switch: {
                Node before = flow_;
                size_t returns = returns_.size();
                Node selector = eval(s.expr);
                for (const SwitchClause& c : s.clauses) {
                    for (ExprId sel : c.selectors) {
                        if (sel != kNone) eval(sel);
                    }
                }
                std::vector<Node> entry_locals = locals_, entry_params = param_contents();
                LoopFrame frame;
                frame.is_switch = true;
                frame.head_flow = node();
                edge(frame.head_flow, selector);
                loops_.push_back(frame);
                std::vector<std::vector<Node>> ends, end_params;
                for (const SwitchClause& c : s.clauses) {
                    locals_ = entry_locals;
                    set_param_contents(entry_params);
                    reachable_ = true;
                    flow_ = loops_.back().head_flow;
                    block(c.body);
                    if (reachable_) {
                        ends.push_back(locals_);
                        end_params.push_back(param_contents());
                    }
                }
                LoopFrame done = std::move(loops_.back());
                loops_.pop_back();
                for (size_t i = 0; i < done.exits.size(); ++i) {
                    ends.push_back(done.exits[i]);
                    end_params.push_back(done.exit_params[i]);
                }
                meet(ends, end_params, before, returns);
                return;
            }
            case StmtKind::Loop:
            case StmtKind::For:
            case StmtKind::While:
                loop(s);
                return;
            case StmtKind::Break: {
                // Leaving a loop under some condition leaves the rest of it to fewer invocations.
                if (loops_.empty()) {
                    reachable_ = false;
                    return;
                }
                LoopFrame& l = loops_.back();
                l.exits.push_back(locals_);
                l.exit_params.push_back(param_contents());
                if (!l.is_switch) edge(l.head_flow, flow_);
                reachable_ = false;
                return;
            }
            case StmtKind::Continue: {
                LoopFrame* l = innermost_loop();
                if (l) {
                    back_edge(*l);
                    edge(l->head_flow, flow_);
                }
                reachable_ = false;
                return;
            }
            case StmtKind::BreakIf: {
                LoopFrame* l = innermost_loop();
                Node condition = eval(s.expr);
                if (l) {
                    edge(l->head_flow, condition);
                    l->exits.push_back(locals_);
                    l->exit_params.push_back(param_contents());
                }
                return;
            }
        }
    }

    // The paths out of a branching statement meet again: their states join, and the code
    // after it is reachable when any path reaches its end.
    void meet(const std::vector<std::vector<Node>>& ends,
              const std::vector<std::vector<Node>>& end_params, Node before, size_t returns) {
        reachable_ = !ends.empty();
        if (!reachable_) return;
        locals_ = join_states(ends);
        set_param_contents(join_states(end_params));
        after_compound(before, returns);
    }

    LoopFrame* innermost_loop() {
        for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
            if (!it->is_switch) return &*it;
        }
        return nullptr;
    }

    void back_edge(LoopFrame& l) {
        for (size_t i = 0; i < locals_.size(); ++i)
            edge(l.head_locals[i], locals_[i]);
        std::vector<Node> contents = param_contents();
        for (size_t i = 0; i < contents.size(); ++i)
            edge(l.head_params[i], contents[i]);
    }

    void loop(const Statement& s) {
        Node before = flow_;
        size_t returns = returns_.size();
        if (s.kind == StmtKind::For && s.init != kNone) statement(s.init);
        LoopFrame frame;
        frame.head_flow = node();
        edge(frame.head_flow, flow_);
        for (Node& local : locals_) {
            Node head = node();
            edge(head, local);
            frame.head_locals.push_back(head);
            local = head;
        }
        std::vector<Node> contents = param_contents();
        for (Node& c : contents) {
            Node head = node();
            edge(head, c);
            frame.head_params.push_back(head);
            c = head;
        }
        set_param_contents(contents);
        loops_.push_back(std::move(frame));
        flow_ = loops_.back().head_flow;
        if (s.kind != StmtKind::Loop && s.expr != kNone) {
            Node condition = eval(s.expr);
            LoopFrame& l = loops_.back();
            l.exits.push_back(locals_);
            l.exit_params.push_back(param_contents());
            edge(l.head_flow, condition);
            flow_ = condition;
        }
        if (s.kind == StmtKind::Loop) {
            for (StmtId b : s.body) {
                if (!reachable_) break;
                statement(b);
            }
        } else {
            block(s.then_block);
        }
        // The continuing part and the update run for invocations that reach the end or continue.
        reachable_ = true;
        if (s.kind == StmtKind::For && s.update != kNone) statement(s.update);
        if (s.kind == StmtKind::Loop && s.continuing != kNone) {
            for (StmtId b : m_.statements[s.continuing].body)
                statement(b);
        }
        LoopFrame done = std::move(loops_.back());
        loops_.pop_back();
        back_edge(done);
        if (done.exits.empty()) {
            reachable_ = false;  // only a return leaves it
            return;
        }
        reachable_ = true;
        locals_ = join_states(done.exits);
        set_param_contents(join_states(done.exit_params));
        after_compound(before, returns);
    }

    // ---- memory -----------------------------------------------------------------------------
    std::vector<Node> param_contents() const { return param_contents_; }
    void set_param_contents(const std::vector<Node>& c) { param_contents_ = c; }

    // The variable a reference or pointer expression designates, and what its indices depend on.
    Root root_of(ExprId id, Node& indices) {
        const Expression& e = m_.expressions[id];
        switch (e.kind) {
            case ExprKind::Identifier:
                if (e.refers_to == RefersTo::Local) {
                    const Local& l = m_.functions[function_].locals[e.target];
                    if (m_.types[l.type].kind == TypeKind::Pointer) {
                        indices = join(indices, alias_index_[e.target]);
                        return aliases_[e.target];
                    }
                    return {Root::Local, e.target};
                }
                if (e.refers_to == RefersTo::Parameter) return {Root::Param, e.target};
                if (e.refers_to == RefersTo::Global) return {Root::Global, e.target};
                return {};
            case ExprKind::Index: {
                Root r = root_of(e.left, indices);
                indices = join(indices, eval(e.right));
                return r;
            }
            case ExprKind::Member:
                return root_of(e.left, indices);
            case ExprKind::Unary:
                if (e.unary == UnaryOp::Deref || e.unary == UnaryOp::AddressOf)
                    return root_of(e.left, indices);
                return {};
            default:
                return {};
        }
    }

    Node read(const Root& r) {
        switch (r.kind) {
            case Root::Local:
                return locals_[r.index];
            case Root::Param:
                return r.index < param_contents_.size() ? param_contents_[r.index]
                                                        : params_[r.index];
            case Root::Global: {
                const GlobalVariable& g = m_.globals[r.index];
                if (g.kind != GlobalKind::Var) return flow_;
                bool read_only = g.space == AddressSpace::Uniform ||
                                 g.space == AddressSpace::Handle || g.space == AddressSpace::None ||
                                 (g.space == AddressSpace::Storage && g.access == Access::Read);
                return read_only ? flow_ : kNonUniform;
            }
            case Root::None:
                return kNonUniform;
        }
        return kNonUniform;
    }

    void store(ExprId target, Node value, bool partial) {
        Node indices = flow_;
        Root r = root_of(target, indices);
        const Expression& t = m_.expressions[target];
        bool whole = !partial && t.kind == ExprKind::Identifier;
        Node stored = join(join(value, indices), flow_);
        switch (r.kind) {
            case Root::Local:
                locals_[r.index] = whole ? stored : join(locals_[r.index], stored);
                break;
            case Root::Param:
                if (r.index < param_contents_.size()) {
                    param_contents_[r.index] = join(param_contents_[r.index], stored);
                    stored_[r.index].push_back(stored);
                }
                break;
            default:
                break;  // module-scope memory is read as non-uniform anyway
        }
    }

    // ---- expressions ------------------------------------------------------------------------
    // A `let` of a pointer remembers the variable it points into.
    Node eval_for_binding(ExprId init, uint32_t local) {
        const Local& l = m_.functions[function_].locals[local];
        if (m_.types[l.type].kind == TypeKind::Pointer) {
            Node indices = flow_;
            aliases_[local] = root_of(init, indices);
            alias_index_[local] = indices;
            return indices;
        }
        return eval(init);
    }

    Node eval(ExprId id) {
        const Expression& e = m_.expressions[id];
        if (e.constant != kNone && e.kind != ExprKind::Call) return flow_;
        if (e.is_reference) {
            Node indices = flow_;
            Root r = root_of(id, indices);
            return join(read(r), indices);
        }
        switch (e.kind) {
            case ExprKind::BoolLiteral:
            case ExprKind::IntLiteral:
            case ExprKind::FloatLiteral:
                return flow_;
            case ExprKind::Identifier:
                if (e.refers_to == RefersTo::Local) {
                    const Local& l = m_.functions[function_].locals[e.target];
                    if (m_.types[l.type].kind == TypeKind::Pointer) return alias_index_[e.target];
                    return locals_[e.target];
                }
                if (e.refers_to == RefersTo::Parameter) {
                    // A pointer parameter's value is the pointer, the same in every invocation of a
                    // call.
                    bool pointer =
                        m_.types[m_.functions[function_].parameters[e.target].resolved_type].kind ==
                        TypeKind::Pointer;
                    return pointer ? flow_ : join(params_[e.target], flow_);
                }
                if (e.refers_to == RefersTo::Global) return read({Root::Global, e.target});
                return flow_;
            case ExprKind::Unary:
                if (e.unary == UnaryOp::AddressOf || e.unary == UnaryOp::Deref) {
                    Node indices = flow_;
                    root_of(e.left, indices);
                    return indices;
                }
                return eval(e.left);
            case ExprKind::Binary: {
                Node left = eval(e.left);
                if (e.binary == BinaryOp::LogicalAnd || e.binary == BinaryOp::LogicalOr) {
                    // The right side runs only for some invocations when the left side differs.
                    Node saved = flow_;
                    flow_ = left;
                    Node right = eval(e.right);
                    flow_ = saved;
                    return join(left, right);
                }
                return join(left, eval(e.right));
            }
            case ExprKind::Index:
                return join(eval(e.left), eval(e.right));
            case ExprKind::Member:
                return eval(e.left);
            case ExprKind::Call:
                return call(id);
        }
        return flow_;
    }

    Node call(ExprId id) {
        const Expression& e = m_.expressions[id];
        std::vector<Node> args;
        args.reserve(e.arguments.size());
        for (ExprId a : e.arguments)
            args.push_back(eval(a));
        if (e.refers_to == RefersTo::Function) return user_call(e, std::move(args));
        if (e.refers_to != RefersTo::Builtin) return join(args.empty() ? flow_ : join(args), flow_);
        const std::string_view n = m_.expressions[e.left].name;
        if (is_barrier(n)) {
            require(flow_, "'" + std::string(n) + "' must only be called from uniform control flow",
                    e.span, std::string(n));
            if (n == "workgroupUniformLoad"sv) {
                require(args[0], "the pointer given to 'workgroupUniformLoad' must be uniform",
                        e.span, std::string(n));
                return flow_;  // every invocation reads the same value
            }
            return flow_;
        }
        if (is_derivative(n) && derivative_here_) {
            require(flow_, "'" + std::string(n) + "' must only be called from uniform control flow",
                    e.span, std::string(n));
        }
        if (n.starts_with("atomic")) {
            // Atomic results depend on the order other invocations got there; stores are writes.
            if (n == "atomicStore"sv) return flow_;
            return kNonUniform;
        }
        return join(args.empty() ? flow_ : join(args), flow_);
    }

    Node user_call(const Expression& e, std::vector<Node> inputs) {
        const Summary& callee = summaries_[e.target];
        const Function& f = m_.functions[e.target];
        if (callee.needs_uniform_flow) {
            require(flow_,
                    "'" + f.name +
                        "' must only be called from uniform control flow, since it calls '" +
                        callee.reason + "'",
                    e.span, callee.reason);
        }
        for (size_t i = 0; i < e.arguments.size() && i < f.parameters.size(); ++i) {
            if (m_.types[f.parameters[i].resolved_type].kind == TypeKind::Pointer) {
                // What the callee reads through a pointer is the pointed-to variable's value.
                Node indices = flow_;
                Root r = root_of(e.arguments[i], indices);
                inputs[i] = join(read(r), indices);
            }
            if (callee.param_must_be_uniform[i]) {
                require(inputs[i],
                        "argument " + std::to_string(i + 1) + " of '" + f.name +
                            "' must be uniform, since it decides whether '" +
                            callee.param_reason[i] + "' is reached",
                        m_.expressions[e.arguments[i]].span, callee.param_reason[i]);
            }
        }
        auto translate = [&](const Dependence& d) {
            Node n = flow_;
            if (d.non_uniform) n = join(n, kNonUniform);
            for (uint32_t p : d.params) {
                if (p < inputs.size()) n = join(n, inputs[p]);
            }
            return n;
        };
        for (size_t i = 0; i < e.arguments.size() && i < f.parameters.size(); ++i) {
            if (callee.stored_through[i])
                store(e.arguments[i], translate(*callee.stored_through[i]), true);
        }
        return translate(callee.result);
    }

    const Module& m_;
    const std::vector<std::vector<uint32_t>>& calls_;
    std::vector<Summary> summaries_;
    bool derivative_errors_ = true;
    bool derivative_here_ = true;
    uint32_t function_ = 0;
    struct Edge {
        Node from, to;
    };
    Node nodes_ = 0;
    std::vector<Edge> edges_;
    Reversed reversed_;
    std::vector<Node> work_;
    std::vector<uint8_t> reached_;
    std::vector<Requirement> requirements_;
    std::vector<Node> returns_, return_flows_;
    std::vector<LoopFrame> loops_;
    std::vector<Node> params_, param_contents_;
    std::vector<std::vector<Node>> stored_;
    Node flow_ = kEntryFlow;
    std::vector<Node> locals_;
    std::vector<Root> aliases_;
    std::vector<Node> alias_index_;
    bool reachable_ = true;
};

}  // namespace

void Checker::check_uniformity() {
    // Only barriers and derivatives ask for uniform control flow, directly or through the
    // functions that call them: a module that calls none cannot fail the analysis.
    bool any = false;
    for (const Expression& e : m_.expressions) {
        if (e.kind != ExprKind::Call || e.refers_to != RefersTo::Builtin || e.left == kNone)
            continue;
        const std::string_view n = m_.expressions[e.left].name;
        if (is_derivative(n) || is_barrier(n)) {
            any = true;
            break;
        }
    }
    if (any) Uniformity(m_, calls_).run();
}

}  // namespace wgsl::detail
