'use strict';
// velmark-host --otlp-endpoint against the scripted receiver of receiver.js:
//
//   node check_exporter.js --tool VELMARK_HOST --work DIR [--emulator LAUNCHER]
//
// (LAUNCHER runs the tool, as Wine does a Windows build's.)
// - demo: what the receiver decodes (http/protobuf, and http/json with gzip)
//   equals the --otlp file of the same run, record for record, times and all;
//   every log record has its observed time;
// - a long generated replay with --store into a receiver that takes 50 ms a
//   request: exit 0, nothing lost, equal to the --otlp file of the run;
// - export STORE --otlp-endpoint: equal to export --format otlp, times and all;
//   with a small --otlp-max-request-bytes no request is larger, and a receiver
//   whose body limit is below the requests' (413) still gets everything;
// - a storm of 503 with Retry-After: everything arrives once, exit 0;
// - with an outbox (VELMARK_OTLP_OUTBOX), a run and an export with the
//   receiver down exit 0, saying how many outputs they kept; a third run
//   with the receiver up delivers all three runs' outputs, each once, equal
//   to their --otlp files and the export;
// - a 400, a partial success and an output larger than the receiver's limit:
//   exit 1, said on stderr; the API key never is.

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const util = require('util');
const {startReceiver, jsonForm, proto} = require('./receiver');

const LogsRequest = proto.collector.logs.v1.ExportLogsServiceRequest;
const MetricsRequest = proto.collector.metrics.v1.ExportMetricsServiceRequest;
const secret = 'k3y-that-must-not-show';

class CheckError extends Error {}
function check(condition, message) {
  if (!condition) throw new CheckError(message);
}

let emulator = '';

function run(tool, args, env, expectStatus) {
  return new Promise((resolve) => {
    const command = emulator !== '' ? [emulator, tool, ...args] : [tool, ...args];
    const child = childProcess.spawn(command[0], command.slice(1), {env: Object.assign({}, process.env, env)});
    let stdout = '', stderr = '';
    child.stdout.on('data', (chunk) => stdout += chunk);
    child.stderr.on('data', (chunk) => stderr += chunk);
    child.on('exit', (status) => {
      check(status === expectStatus, `velmark-host ${args.join(' ')} exited ${status}, not ${expectStatus}:\n${stderr}`);
      check(!stderr.includes(secret), `velmark-host ${args.join(' ')} wrote the API key to stderr:\n${stderr}`);
      resolve({stdout, stderr});
    });
  });
}

// The JSON form of a request as the official types read it.
function normalized(object) {
  const type = object.resourceLogs !== undefined ? LogsRequest : MetricsRequest;
  return type.toObject(type.fromObject(object), jsonForm);
}

// The log records and metrics of requests, each with its resource, in order.
function flatten(requests) {
  const out = {logs: [], metrics: []};
  for (const request of requests) {
    for (const resource of request.resourceLogs || []) {
      for (const scope of resource.scopeLogs) {
        for (const record of scope.logRecords) out.logs.push({resource: resource.resource, scope: scope.scope, record});
      }
    }
    for (const resource of request.resourceMetrics || []) {
      for (const scope of resource.scopeMetrics) {
        for (const metric of scope.metrics) out.metrics.push({resource: resource.resource, scope: scope.scope, metric});
      }
    }
  }
  return out;
}

function withoutTimes(value) {
  if (Array.isArray(value)) return value.map(withoutTimes);
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const [key, field] of Object.entries(value)) {
      if (!/UnixNano$/.test(key)) out[key] = withoutTimes(field);
    }
    return out;
  }
  return value;
}

function fileRequests(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '').map((line) => normalized(JSON.parse(line)));
}

function received(state) {
  return state.logs.concat(state.metrics);
}

function clear(state) {
  state.logs.length = 0;
  state.metrics.length = 0;
  state.requests.length = 0;
  state.scripts = {};
  state.delayMs = 0;
  state.maxBodyBytes = 0;
}

// Every log record the receiver took carries the time it was observed.
function checkObservedTimes(state, what) {
  for (const {record} of flatten(state.logs).logs) {
    check(/^[1-9][0-9]*$/.test(record.observedTimeUnixNano || ''),
          `${what}: a log record without its observed time: ${JSON.stringify(record)}`);
  }
}

// No request body the receiver took is larger than `limit` bytes.
function checkRequestSizes(state, limit, what) {
  const taken = state.requests.filter((request) => request.answer === 200);
  check(taken.length > 0, `${what}: no request was taken`);
  for (const request of taken) check(request.bytes <= limit, `${what}: a request of ${request.bytes} bytes`);
}

function same(got, expected, what, times) {
  const a = flatten(got), b = flatten(expected);
  const strip = times ? (x) => x : withoutTimes;
  check(a.logs.length === b.logs.length, `${what}: ${a.logs.length} log records arrived, ${b.logs.length} written`);
  check(a.metrics.length === b.metrics.length, `${what}: ${a.metrics.length} metrics arrived, ${b.metrics.length} written`);
  a.logs.forEach((entry, i) => check(util.isDeepStrictEqual(strip(entry), strip(b.logs[i])),
                                     `${what}: log record ${i} differs:\n  got:     ${JSON.stringify(entry)}\n  ` +
                                         `written: ${JSON.stringify(b.logs[i])}`));
  a.metrics.forEach((entry, i) => check(util.isDeepStrictEqual(strip(entry), strip(b.metrics[i])),
                                        `${what}: metric ${i} differs:\n  got:     ${JSON.stringify(entry)}\n  ` +
                                            `written: ${JSON.stringify(b.metrics[i])}`));
}

// The same log records and metrics, each as often, in any order: requests
// kept in an outbox arrive after a later run's first ones.
function sameOnce(got, expected, what) {
  const a = flatten(got), b = flatten(expected);
  for (const kind of ['logs', 'metrics']) {
    const left = a[kind].map((entry) => JSON.stringify(entry)).sort();
    const right = b[kind].map((entry) => JSON.stringify(entry)).sort();
    check(left.length === right.length, `${what}: ${left.length} ${kind} arrived, ${right.length} written`);
    left.forEach((entry, i) => check(entry === right[i], `${what}: ${kind} differ:\n  got:     ${entry}\n  ` +
                                                             `written: ${right[i]}`));
  }
}

// A URL on 127.0.0.1 where nothing listens: connections are refused.
function deadUrl() {
  return new Promise((resolve) => {
    const server = require('net').createServer();
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      server.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
}

async function main() {
  const options = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, '')] = argv[i + 1];
  const tool = options.tool;
  emulator = options.emulator || '';
  const work = path.resolve(options.work);
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(work, {recursive: true});
  const receiver = await startReceiver();
  const {state} = receiver;
  const url = receiver.urls[0];
  const base = {OTEL_EXPORTER_OTLP_HEADERS: `api-key=${secret}`};
  try {
    // The demo, in both encodings.
    for (const [name, env] of [['protobuf', {}],
                               ['json-gzip', {OTEL_EXPORTER_OTLP_PROTOCOL: 'http/json', OTEL_EXPORTER_OTLP_COMPRESSION: 'gzip'}]]) {
      clear(state);
      const file = path.join(work, `demo-${name}.otlp.jsonl`);
      await run(tool, ['demo', '--otlp', file, '--otlp-endpoint', url], Object.assign({}, base, env), 0);
      same(received(state), fileRequests(file), `demo (${name})`, true);
      checkObservedTimes(state, `demo (${name})`);
      const types = new Set(state.requests.map((request) => request.contentType));
      check(types.size === 1 && [...types][0] === (name === 'protobuf' ? 'application/x-protobuf' : 'application/json'),
            `demo (${name}): content types ${[...types]}`);
      check(state.requests.every((request) => request.headers['api-key'] === undefined),
            'only x- headers are kept by the receiver');
    }

    // A long replay into a slow receiver: velmark-host waits for it, loses
    // nothing, and sends what it writes.
    clear(state);
    state.delayMs = 50;
    const demo = fs.readFileSync(path.join(__dirname, '..', '..', 'examples', 'session.jsonl'));
    const long = path.join(work, 'long.jsonl');
    fs.writeFileSync(long, Buffer.concat(Array(Number(options.repeat || 200)).fill(demo)));
    const longStore = path.join(work, 'long.db');
    const longFile = path.join(work, 'long.otlp.jsonl');
    const started = Date.now();
    await run(tool, ['run', long, '--store', longStore, '--otlp', longFile, '--otlp-endpoint', url], base, 0);
    const took = (Date.now() - started) / 1000;
    same(received(state), fileRequests(longFile), 'a long replay into a slow receiver', true);
    const arrived = flatten(received(state));
    console.log(`check_exporter: a replay of the demo ${options.repeat || 200} times into a receiver taking 50 ms a ` +
                `request: ${arrived.logs.length} log records and ${arrived.metrics.length} metrics in ` +
                `${state.requests.length} requests of at most ${Math.max(...state.requests.map((r) => r.bytes))} ` +
                `bytes, ${took.toFixed(1)} s, all equal to the --otlp file`);
    checkObservedTimes(state, 'a long replay');
    checkRequestSizes(state, 1 << 20, 'a long replay');

    // A store, exported both ways: the times are the store's, so equal too.
    const store = path.join(work, 'farm.db');
    await run(tool, ['demo', '--store', store], {}, 0);
    await run(tool, ['run', path.join(__dirname, '..', 'tool', 'scripts', 'session_aggregates.jsonl'), '--store', store],
              {}, 0);
    for (const runArgs of [[], ['--run', '2']]) {
      clear(state);
      const file = path.join(work, `export${runArgs.join('')}.otlp.jsonl`);
      const written = await run(tool, ['export', store, '--format', 'otlp', ...runArgs], {}, 0);
      fs.writeFileSync(file, written.stdout);
      await run(tool, ['export', store, '--otlp-endpoint', url, ...runArgs], base, 0);
      same(received(state), fileRequests(file), `export ${runArgs.join(' ')}`, true);
    }

    // The long store with a small request limit, and with a receiver whose
    // body limit is below the requests (it answers 413, and gets halves).
    const longExport = path.join(work, 'long-export.otlp.jsonl');
    fs.writeFileSync(longExport, (await run(tool, ['export', longStore, '--format', 'otlp'], {}, 0)).stdout);
    for (const [what, args, receiverLimit] of [['the default request limit', [], 0],
                                               ['a small request limit', ['--otlp-max-request-bytes', '65536'], 65536],
                                               ['a receiver limit below the requests', [], 40000]]) {
      clear(state);
      state.maxBodyBytes = receiverLimit;
      await run(tool, ['export', longStore, '--otlp-endpoint', url, ...args], base, 0);
      same(received(state), fileRequests(longExport), `export with ${what}`, true);
      checkRequestSizes(state, receiverLimit || (1 << 20), `export with ${what}`);
      const refused = state.requests.filter((request) => request.answer === 413).length;
      console.log(`check_exporter: export with ${what}: ${state.requests.length} requests (${refused} answered 413), ` +
                  `at most ${Math.max(...state.requests.filter((r) => r.answer === 200).map((r) => r.bytes))} bytes`);
      check(receiverLimit === 40000 ? refused > 0 : refused === 0, `export with ${what}: ${refused} answers 413`);
    }

    // A storm of 503 with Retry-After: everything arrives, once.
    clear(state);
    state.scripts['/v1/logs'] = [{status: 503, retryAfter: '1'}, {status: 503, retryAfter: '1'}];
    const stormFile = path.join(work, 'storm.otlp.jsonl');
    await run(tool, ['demo', '--otlp', stormFile, '--otlp-endpoint', url], base, 0);
    same(received(state), fileRequests(stormFile), 'demo through a storm of 503', false);

    // The receiver down for whole runs, with an outbox: each run exits 0 and
    // says how many outputs it kept; the next run, the receiver up, delivers
    // them all and its own, each once, equal to the --otlp files and the
    // export of the runs.
    clear(state);
    const outbox = path.join(work, 'outbox');
    const withOutbox = Object.assign({}, base, {VELMARK_OTLP_OUTBOX: outbox});
    const dead = await deadUrl();
    const downFile = path.join(work, 'down.otlp.jsonl');
    const upFile = path.join(work, 'up.otlp.jsonl');
    const keptRuns = [
      ['run', path.join(__dirname, '..', 'tool', 'scripts', 'session_aggregates.jsonl'), '--otlp', downFile,
       '--otlp-endpoint', dead],
      ['export', store, '--otlp-endpoint', dead],
    ];
    let keptOutputs = 0;
    for (const args of keptRuns) {
      const result = await run(tool, args, withOutbox, 0);
      const kept = /: ([0-9]+) outputs kept in the outbox /.exec(result.stderr);
      check(kept !== null && Number(kept[1]) > 0, `${args[0]} with the receiver down: stderr does not say how many ` +
                                                    `outputs it kept:\n${result.stderr}`);
      keptOutputs += Number(kept[1]);
    }
    check(state.requests.length === 0, 'the dead receiver got requests');
    const up = await run(tool, ['demo', '--otlp', upFile, '--otlp-endpoint', url], withOutbox, 0);
    check(!up.stderr.includes('kept in the outbox'), `the run that delivered says it kept something:\n${up.stderr}`);
    // The exporters' counts of themselves come beside the outputs: the last
    // count of what was sent from the outbox is what the two runs kept.
    const own = (request) => (request.resourceMetrics || []).some(
        (resource) => resource.scopeMetrics.some((scope) => scope.metrics.some(
            (metric) => metric.name.startsWith('velmark.otlp.exporter.'))));
    const sentCounts = flatten(state.metrics.filter(own)).metrics.filter(
        ({metric}) => metric.name === 'velmark.otlp.exporter.outbox.sent');
    check(sentCounts.length > 0 && sentCounts[sentCounts.length - 1].metric.sum.dataPoints[0].asInt ===
                                        String(keptOutputs),
          `the exporter's last count of outputs sent from the outbox is not ${keptOutputs}: ` +
              JSON.stringify(sentCounts.map(({metric}) => metric.sum.dataPoints[0].asInt)));
    sameOnce(state.logs.concat(state.metrics.filter((request) => !own(request))),
             fileRequests(downFile).concat(fileRequests(path.join(work, 'export.otlp.jsonl')), fileRequests(upFile)),
             'two runs kept in the outbox, then a third with the receiver up');
    check(fs.readdirSync(outbox).length === 0, `the outbox still holds ${fs.readdirSync(outbox)}`);
    console.log(`check_exporter: a run and an export with the receiver down kept ${keptOutputs} outputs in the ` +
                'outbox; the next run delivered them and its own, each once');

    // Refusals: exit 1, and the reason said.
    for (const [what, script, said, limit] of [
             ['a 400', [{status: 400}], 'HTTP status 400', 0],
             ['a partial success', [{status: 200, rejected: 3, message: 'too old'}], 'rejected 3 log records', 0],
             ['an output larger than the receiver takes', [], 'as too large (HTTP status 413', 300],
         ]) {
      clear(state);
      state.scripts['/v1/logs'] = script;
      state.maxBodyBytes = limit;
      const result = await run(tool, ['demo', '--otlp-endpoint', url], base, 1);
      check(result.stderr.includes(said), `${what}: stderr does not say "${said}":\n${result.stderr}`);
    }
    console.log('check_exporter: all cases passed');
  } finally {
    await receiver.close();
  }
}

main().catch((error) => {
  console.error(error instanceof CheckError ? `check_exporter: ${error.message}` : error);
  process.exit(1);
});
