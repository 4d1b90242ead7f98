/*
 * Spreads independent searches over worker threads and puts each answer at the place of its item.
 * The batch functions and cost_matrix hand run_batch a callback; it prepares a query, runs
 * dijkstra on the worker's own Workspace and reads the result from there before the next item
 * reuses it. Workers share the snapshot read-only and write to separate slots or rows, so the
 * output needs no lock.
 */
#include "batch/batch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace nodeweave {

// With 8 hardware threads, a request of 8 gives 7 workers, 7 stays 7, and 0 becomes 1. A negative
// request turns into a huge unsigned value and is capped like any large one. The item cap comes
// last: 7 workers for 3 items become 3, and no items still give 1.
unsigned effective_threads(int num_thread, std::size_t items) {
    const unsigned requested = static_cast<unsigned>(num_thread);
    const unsigned hardware = std::thread::hardware_concurrency();
    unsigned workers = requested >= hardware ? hardware - 1 : requested;
    if (workers == 0) workers = 1;
    if (items < workers) workers = items == 0 ? 1 : unsigned(items);
    return workers;
}

void run_batch(std::size_t count, unsigned workers,
               const std::function<void(Workspace&, std::size_t)>& work) {
    if (count == 0) return;
    // Shared counter that hands out the items: fetch_add gives each index to exactly one worker,
    // so uneven item costs balance themselves.
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;

    auto record = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(error_mutex);
        // Only the first exception is kept; later ones from other workers are dropped.
        if (!error) error = e;
        failed.store(true);
    };
    auto worker = [&]() {
        // The Workspace is built inside the try as well, because an exception that left a thread's
        // function would end the program through std::terminate.
        try {
            Workspace ws;
            for (;;) {
                // Relaxed order is enough: the flag only cuts the remaining work short, and error
                // is read after the joins. Items already started by other workers still run to
                // their end.
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t i = cursor.fetch_add(1);
                if (i >= count) return;
                work(ws, i);
            }
        } catch (...) {
            record(std::current_exception());
        }
    };

    std::vector<std::thread> threads;
    // A thread that cannot be started must not skip the joins below, since destroying a joinable
    // std::thread terminates the program. Recording the exception also sets failed, so the workers
    // already running stop early.
    try {
        threads.reserve(workers > 0 ? workers - 1 : 0);
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(worker);
    } catch (...) {
        record(std::current_exception());
    }
    // The calling thread is the last worker, which is why the loop above starts at 1. The threads
    // refer to locals of this call, so all are joined before it returns or throws.
    worker();
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

namespace {

// The results are sized up front, so workers assign to distinct elements and the vector never
// reallocates under them. Extract must build a result that does not depend on the workspace, which
// the next item overwrites.
template <class Result, class Extract>
std::vector<Result> batch(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers,
                          Extract extract) {
    std::vector<Result> results(items.size());
    run_batch(items.size(), workers, [&](Workspace& ws, std::size_t i) {
        const QueryStarts starts = prepare_query(snapshot.topo(), items[i]);
        dijkstra(snapshot, starts.spec, ws);
        results[i] = extract(ws, starts);
    });
    return results;
}

}  // namespace

std::vector<CostList> batch_costs(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers) {
    return batch<CostList>(snapshot, items, workers, [&](const Workspace& ws, const QueryStarts& starts) {
        return cost_list(snapshot.topo(), ws, starts);
    });
}

std::vector<PathTable> batch_paths(const Snapshot& snapshot, const std::vector<Query>& items, unsigned workers) {
    std::vector<PathTable> results(items.size());
    run_batch(items.size(), workers, [&](Workspace& ws, std::size_t i) {
        const Query& q = items[i];
        // A query that path_shortcut accepts gets the one-node path of its target, without
        // preparing or running a search.
        if (path_shortcut(q)) {
            results[i] = PathTable{{q.target, std::vector<NodeId>{q.target}}};
            return;
        }
        const QueryStarts starts = prepare_query(snapshot.topo(), q);
        dijkstra(snapshot, starts.spec, ws);
        results[i] = path_table(snapshot.topo(), ws, starts);
    });
    return results;
}

std::vector<std::pair<CostTable, PathTable>> batch_all(const Snapshot& snapshot,
                                                       const std::vector<Query>& items, unsigned workers) {
    std::vector<std::pair<CostTable, PathTable>> results(items.size());
    run_batch(items.size(), workers, [&](Workspace& ws, std::size_t i) {
        const Query& q = items[i];
        if (path_shortcut(q)) {
            // The shortcut has to fill both halves of the pair: cost 0.0 and the path holding just
            // the target.
            results[i].first = CostTable{{q.target, 0.0}};
            results[i].second = PathTable{{q.target, std::vector<NodeId>{q.target}}};
            return;
        }
        const QueryStarts starts = prepare_query(snapshot.topo(), q);
        dijkstra(snapshot, starts.spec, ws);
        results[i].first = cost_table(snapshot.topo(), ws, starts);
        results[i].second = path_table(snapshot.topo(), ws, starts);
    });
    return results;
}

void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out) {
    for (std::size_t k = 0; k < starts.size(); ++k)
        for (std::size_t j = 0; j < ends.size(); ++j)
            out[k * ends.size() + j] = starts[k] == ends[j] ? 0.0 : -1.0;
}

void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    const std::size_t cols = ends.size();

    // Per end column: a node whose cost is the cell, or a centroid reached over its in-links.
    struct Column {
        NodeIndex node = invalid_index;  // registered non-centroid end
        ArcIndex first_in = 0, last_in = 0;  // in-links of a centroid end
        NodeIndex centroid_node = invalid_index;
        bool centroid = false;
    };
    std::vector<Column> columns(cols);
    // Union of the nodes that any column reads, shared by all rows. needed_count must equal the
    // number of marks, so a node wanted by several columns is counted once.
    std::vector<std::uint8_t> needed(g.node_count(), 0);
    std::size_t needed_count = 0;
    auto need = [&](NodeIndex v) {
        if (!needed[v]) {
            needed[v] = 1;
            ++needed_count;
        }
    };
    for (std::size_t j = 0; j < cols; ++j) {
        const NodeIndex e = g.index_of(ends[j]);
        // An end that is not in the graph keeps an empty Column; its cells stay -1.0 unless the
        // start has the same id.
        if (e == invalid_index) continue;
        if (g.centroid[e]) {
            columns[j].centroid = true;
            columns[j].centroid_node = e;
            columns[j].first_in = g.centroid_first_in[e];
            columns[j].last_in = g.centroid_first_in[e + 1];
            // Centroid tails are left out because no route passes through them; the one exception,
            // the row's own start, is where the search begins.
            for (ArcIndex a = columns[j].first_in; a < columns[j].last_in; ++a)
                if (!g.centroid[g.centroid_tail[a]]) need(g.centroid_tail[a]);
        } else {
            columns[j].node = e;
            need(e);
        }
    }

    run_batch(starts.size(), workers, [&](Workspace& ws, std::size_t k) {
        double* row = out + k * cols;
        Query q;
        q.starts = {starts[k]};
        q.has_target = false;
        q.cut_off = cut_off;
        QueryStarts qs = prepare_query(g, q);
        const NodeIndex source = qs.spec.sources.empty() ? invalid_index : qs.spec.sources[0];
        if (source != invalid_index && g.centroid[source]) qs.spec.open_centroid = source;
        // Every cell is final once all the nodes it reads are settled.
        qs.spec.needed = needed.data();
        qs.spec.needed_count = needed_count;
        dijkstra(snapshot, qs.spec, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const Column& c = columns[j];
            double cell = -1.0;
            // Compared by id before anything else, so the cell is 0.0 even when neither id is
            // registered.
            if (starts[k] == ends[j]) {
                cell = 0.0;
            } else if (c.node != invalid_index) {
                if (ws.is_reached(c.node)) cell = ws.cost(c.node);
            } else if (c.centroid) {
                // Predecessors at cost 4 and 6 with link weights 5 and 1 give sums 9 and 7, so the
                // cell is 7. If no entry counts, best keeps its starting value and the cell stays
                // -1.0.
                double best = unreachable;
                for (ArcIndex a = c.first_in; a < c.last_in; ++a) {
                    // A route never passes through a centroid: an in-link counts from the row's
                    // own start or from a node that is not a centroid.
                    const NodeIndex p = g.centroid_tail[a];
                    if (p != source && g.centroid[p]) continue;
                    if (ws.is_reached(p)) best = std::min(best, ws.cost(p) + w.centroid_in[a]);
                }
                // A direct link from this start, kept only at the start (it depends on which
                // zone was marked first), reaches the end in the search itself.
                if (ws.is_reached(c.centroid_node)) best = std::min(best, ws.cost(c.centroid_node));
                if (best != unreachable) cell = best;
            }
            row[j] = cell;
        }
    });
}

}  // namespace nodeweave
