'use strict';
// Runs velmark-host with --otlp beside its JSON Lines trace and checks the
// OTLP/JSON file line by line:
//   - each line decodes as an ExportLogsServiceRequest or
//     ExportMetricsServiceRequest with the OTLP protobuf definitions generated
//     by @opentelemetry/otlp-transformer, and reads back to the same JSON
//     (lowerCamelCase names, 64-bit integers as strings, enumerations as
//     integers, bytes as base64: anything else does not survive the trip);
//   - each message verifies and survives the binary encoding unchanged;
//   - its attributes and values equal the trace line of the same number.
//
//   node check_otlp.js --tool <velmark-host> --work <dir> --case <case> [--scripts a.jsonl,b.jsonl]
//
// Cases: scripts (each script with `run`), demo, probe (a prepared sysfs tree
// whose names and versions hold bytes that are not UTF-8), errors (files
// that cannot be written), store (runs in a store exported with
// --format otlp, all and one by one).

const fs = require('fs');
const path = require('path');
const childProcess = require('child_process');
const util = require('util');

const generated = path.join(__dirname, 'node', 'node_modules', '@opentelemetry', 'otlp-transformer', 'build', 'src',
                            'generated', 'root.js');
if (!fs.existsSync(generated)) {
  console.error(`check_otlp: ${generated} is missing; run scripts/install-deps.sh (npm ci in tests/otlp/node)`);
  process.exit(1);
}
const proto = require(generated).opentelemetry.proto;
const LogsRequest = proto.collector.logs.v1.ExportLogsServiceRequest;
const MetricsRequest = proto.collector.metrics.v1.ExportMetricsServiceRequest;

class CheckError extends Error {}
function check(condition, message) {
  if (!condition) throw new CheckError(message);
}

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    check(argv[i].startsWith('--') && i + 1 < argv.length, `bad argument ${argv[i]}`);
    options[argv[i].slice(2)] = argv[i + 1];
  }
  return options;
}

function run(tool, args, expectStatus = 0) {
  const result = childProcess.spawnSync(tool, args, {maxBuffer: 1 << 28});
  check(result.error === undefined, `velmark-host ${args.join(' ')}: ${result.error}`);
  check(result.status === expectStatus,
        `velmark-host ${args.join(' ')} exited ${result.status}, not ${expectStatus}:\n${result.stderr}`);
  return result;
}

function lines(text) {
  const all = text.toString('utf8').split('\n');
  check(all.pop() === '', 'the last line has no line end');
  return all;
}

// ---- texts ----

// Length of the well-formed UTF-8 sequence at bytes[i], 0 when there is none.
function utf8Length(bytes, i) {
  const lead = bytes[i];
  if (lead < 0x80) return 1;
  let length = 0, low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead === 0xe0) low = 0xa0;
    if (lead === 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead === 0xf0) low = 0x90;
    if (lead === 0xf4) high = 0x8f;
  } else return 0;
  if (i + length > bytes.length || bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (let k = 2; k < length; ++k) {
    if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return 0;
  }
  return length;
}

// These bytes as one string, as OTLP attribute keys carry them: UTF-8 as it
// is, each other byte as the character U+00XX.
function traceText(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const length = utf8Length(bytes, i);
    if (length === 0) {
      out += String.fromCharCode(bytes[i]);
      i += 1;
    } else {
      out += bytes.subarray(i, i + length).toString('utf8');
      i += length;
    }
  }
  return out;
}

const stats = {bytesValues: 0, logLines: 0, metricLines: 0, requests: 0, largestRequest: 0};

// The trace's text for an AnyValue that holds a text. A bytes value is only
// right for bytes that are not UTF-8.
function textOf(value, where) {
  check(value !== undefined, `${where}: missing`);
  if ('stringValue' in value) return value.stringValue;
  check('bytesValue' in value, `${where}: neither a string nor bytes: ${JSON.stringify(value)}`);
  const bytes = Buffer.from(value.bytesValue, 'base64');
  let utf8 = true;
  try {
    new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch (error) {
    utf8 = false;
  }
  check(!utf8, `${where}: bytes value for a text that is UTF-8`);
  stats.bytesValues += 1;
  return traceText(bytes);
}

// A parsed trace line with each text in the form of traceText: the trace
// writes a text that is not UTF-8 as {"base64": ...}.
function withTraceTexts(value) {
  if (Array.isArray(value)) return value.map(withTraceTexts);
  if (value === null || typeof value !== 'object') return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === 'base64' && typeof value.base64 === 'string') {
    return traceText(Buffer.from(value.base64, 'base64'));
  }
  return Object.fromEntries(keys.map((key) => [key, withTraceTexts(value[key])]));
}

function intOf(value, where) {
  check(value !== undefined && typeof value.intValue === 'string', `${where}: not an int value: ${JSON.stringify(value)}`);
  return BigInt(value.intValue);
}

// KeyValue list as a Map; keys must be unique.
function attributeMap(list, where) {
  const map = new Map();
  for (const entry of list || []) {
    check(!map.has(entry.key), `${where}: attribute ${entry.key} twice`);
    map.set(entry.key, entry.value);
  }
  return map;
}

// Compares attributes with the expected [key, text | bigint | {bool} |
// {double}] pairs, nothing more and nothing less.
function expectAttributes(map, expected, where) {
  const keys = new Set();
  for (const [key, value] of expected) {
    keys.add(key);
    const actual = map.get(key);
    check(actual !== undefined, `${where}: attribute ${key} is missing`);
    if (typeof value === 'object' && 'bool' in value) {
      check(actual.boolValue === value.bool, `${where}: ${key} is ${JSON.stringify(actual)}, not ${value.bool}`);
    } else if (typeof value === 'object' && 'double' in value) {
      check('doubleValue' in actual && Object.is(otlpDouble(actual.doubleValue), value.double),
            `${where}: ${key} is ${JSON.stringify(actual)}, not ${value.double}`);
    } else if (typeof value === 'bigint') {
      check(intOf(actual, `${where} ${key}`) === value, `${where}: ${key} is ${actual.intValue}, not ${value}`);
    } else {
      const text = textOf(actual, `${where} ${key}`);
      check(text === value, `${where}: ${key} is ${JSON.stringify(text)}, not ${JSON.stringify(value)}`);
    }
  }
  for (const key of map.keys()) check(keys.has(key), `${where}: unexpected attribute ${key}`);
}

// ---- schema ----

function dropEmpty(value) {
  if (Array.isArray(value)) return value.map(dropEmpty);
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const [key, field] of Object.entries(value)) {
      if (Array.isArray(field) && field.length === 0) continue;
      out[key] = dropEmpty(field);
    }
    return out;
  }
  return value;
}

const jsonForm = {longs: String, enums: Number, bytes: String, json: true};

// Decodes one line with the generated message type; answers the parsed JSON.
function decodeLine(text, where) {
  let object;
  try {
    object = JSON.parse(text);
  } catch (error) {
    throw new CheckError(`${where}: not JSON: ${error.message}`);
  }
  const keys = Object.keys(object);
  check(keys.length === 1 && (keys[0] === 'resourceLogs' || keys[0] === 'resourceMetrics'),
        `${where}: neither a logs nor a metrics request: ${keys}`);
  const type = keys[0] === 'resourceLogs' ? LogsRequest : MetricsRequest;
  const message = type.fromObject(object);
  const problem = type.verify(message);
  check(problem === null, `${where}: does not verify: ${problem}`);
  const back = type.toObject(message, jsonForm);
  check(util.isDeepStrictEqual(dropEmpty(object), dropEmpty(back)),
        `${where}: the JSON does not read back the same with the OTLP definitions:\n  written: ${
            JSON.stringify(object)}\n  read:    ${JSON.stringify(back)}`);
  const binary = type.encode(message).finish();
  const decoded = type.decode(binary);
  check(util.isDeepStrictEqual(type.toObject(decoded, jsonForm), back), `${where}: changed by the binary encoding`);
  check(Buffer.from(type.encode(decoded).finish()).equals(Buffer.from(binary)), `${where}: binary encoding unstable`);
  return object;
}

// ---- the mapping ----

// The catalogue: the value type of each item and the metrics outputs become.
const catalogue = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'catalog', 'velmark-catalog.json')));

function catalogueId(o) {
  switch (o.output) {
    case 'event': return `event:${o.domain}/${o.category}/${o.kind}/${o.eventName}`;
    case 'record': return `record:${o.area}/${o.name}`;
    case 'group': return `group:${o.area}/${o.group}`;
    case 'eventGroup': return `eventgroup:${o.area}/${o.event}/${o.group}`;
    case 'marker': return `marker:${o.key}`;
    default: return `${o.output}:${o.name || o.executor}`;
  }
}

const catalogueOutputs = new Map(catalogue.outputs.map((o) => {
  const items = [...(o.items || []), ...(o.value ? [o.value] : [])];
  return [catalogueId(o), {
    types: new Map(items.map((item) => [`${item.group || ''}:${item.key}`, item.type])),
    counts: new Set(items.filter((item) => item.unit === 'count').map((item) => item.key)),
    metric: o.otlpMetric,
  }];
}));

// The text std::to_chars writes for a double: the shortest digits that read
// back as it, in fixed or exponent form, whichever is shorter (fixed on a tie).
function shortestText(n) {
  if (n === 0) return Object.is(n, -0) ? '-0' : '0';
  const sign = n < 0 ? '-' : '';
  const [mantissa, exponentText] = Math.abs(n).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const exponent = Number(exponentText);
  const scientific = `${digits[0]}${digits.length > 1 ? '.' + digits.slice(1) : ''}e${exponent < 0 ? '-' : '+'}` +
                     String(Math.abs(exponent)).padStart(2, '0');
  let fixed;
  if (exponent >= digits.length - 1) fixed = digits + '0'.repeat(exponent - digits.length + 1);
  else if (exponent >= 0) fixed = `${digits.slice(0, exponent + 1)}.${digits.slice(exponent + 1)}`;
  else fixed = `0.${'0'.repeat(-exponent - 1)}${digits}`;
  return sign + (fixed.length <= scientific.length ? fixed : scientific);
}

// The attributes an item of catalogue type `type` with text `text` becomes
// as velmark.NAME: an int, double or bool where the text is one, with the
// text as velmark.text.NAME when the number does not give it back.
function typedItem(name, type, text) {
  const key = `velmark.${name}`;
  if (['integer', 'unsigned', 'uint64'].includes(type) && /^(0|-?[1-9][0-9]*)$/.test(text)) {
    const value = BigInt(text);
    if (value >= -(2n ** 63n) && value < 2n ** 63n) return [[key, value]];
  }
  if (['float', 'double'].includes(type)) {
    const special = {'nan': NaN, '-nan': NaN, 'inf': Infinity, '-inf': -Infinity}[text];
    if (special !== undefined) {
      return [[key, {double: special}], ...(text === '-nan' ? [[`velmark.text.${name}`, text]] : [])];
    }
    if (/^-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?$/.test(text) && Number.isFinite(Number(text))) {
      const value = Number(text);
      return [[key, {double: value}], ...(shortestText(value) !== text ? [[`velmark.text.${name}`, text]] : [])];
    }
  }
  if (['boolean', 'hostBoolean'].includes(type) && (text === 'true' || text === 'false')) {
    return [[key, {bool: text === 'true'}]];
  }
  return [[key, text]];
}

function itemAttributes(outputId, name, itemKey, text) {
  const described = catalogueOutputs.get(outputId);
  return typedItem(name, described ? described.types.get(itemKey) : undefined, text);
}

// The metrics a trace line is expected to become, or null for a log record:
// the outputs the catalogue gives a metric (counted exactly once, from the
// records) and a statistic read back; the aggregate events stay log records.
function expectedMetrics(trace) {
  const id = trace.type === 'group' && !('event' in trace) ? `group:${trace.area}/${trace.group}` : '';
  const described = catalogueOutputs.get(id);
  if (described && described.metric && trace.pairs.length > 0) {
    return {
      kind: 'sum',
      metric: described.metric,
      counts: trace.pairs.filter((p) => described.counts.has(p.key)).map((p) => [p.key, p.value]),
      context: trace.pairs.filter((p) => !described.counts.has(p.key))
                   .flatMap((p) => itemAttributes(id, `item.${p.key}`, `:${p.key}`, p.value)),
    };
  }
  if (trace.type === 'result' && trace.call === 'GetSessionLoggingValue' && trace.value !== null) {
    return {kind: 'statistic', value: trace.value};
  }
  return null;
}

// The log record a trace line is expected to become: body (the output's id)
// and attributes.
function expectedLog(trace) {
  const attributes = [];
  switch (trace.type) {
    case 'event': {
      if (trace.policy !== 0) attributes.push(['velmark.policy', BigInt(trace.policy)]);
      const id = `event:${trace.domain}/${trace.category}/${trace.kind}/${trace.eventName}`;
      for (const item of trace.items) {
        attributes.push(...itemAttributes(id, `item.${item.group}.${item.key}`, `${item.group}:${item.key}`, item.value));
        if (item.privacy !== 0) attributes.push([`velmark.privacy.${item.group}.${item.key}`, BigInt(item.privacy)]);
      }
      return {
        body: `event:${trace.domain}/${trace.category}/${trace.kind}/${trace.eventName}`,
        attributes,
        severity: trace.kind === 'failure' ? 13 : 9,
      };
    }
    case 'record':
      attributes.push(...itemAttributes(`record:${trace.area}/${trace.name}`, 'value', ':value', trace.value));
      if (trace.detail !== '') attributes.push(['velmark.detail', trace.detail]);
      return {body: `record:${trace.area}/${trace.name}`, attributes, severity: 9};
    case 'group': {
      const id = 'event' in trace ? `eventgroup:${trace.area}/${trace.event}/${trace.group}` : `group:${trace.area}/${trace.group}`;
      if ('event' in trace && trace.detail !== '') attributes.push(['velmark.detail', trace.detail]);
      for (const pair of trace.pairs) attributes.push(...itemAttributes(id, `item.${pair.key}`, `:${pair.key}`, pair.value));
      return {body: id, attributes, severity: 9};
    }
    case 'marker':
      attributes.push(...itemAttributes(`marker:${trace.key}`, 'value', ':value', trace.value));
      if ('second' in trace) attributes.push(['velmark.second', trace.second]);
      return {body: `marker:${trace.key}`, attributes, severity: 9};
    case 'activity':
      attributes.push(['velmark.action', trace.action]);
      return {body: `activity:${trace.name}`, attributes, severity: 9};
    case 'task':
      attributes.push(['velmark.arg', BigInt(trace.arg)]);
      return {body: `task:${trace.executor}`, attributes, severity: 9};
    case 'result':
      attributes.push(['velmark.value', JSON.stringify(trace.value)]);
      return {body: `result:${trace.call}`, attributes, severity: 9};
    default:
      throw new CheckError(`unknown trace line type ${trace.type}`);
  }
}

function checkResource(resource, scope, expect, where) {
  const map = attributeMap(resource.attributes, `${where} resource`);
  check(textOf(map.get('service.name'), 'service.name') === 'velmark-host', `${where}: service.name`);
  if (expect.bare) {
    // A run that recorded nothing about its machine: a version 1 store.
    check(map.size === (expect.runId === undefined ? 1 : 2) && scope.name === 'Velmark' && scope.version === undefined,
          `${where}: not a bare resource`);
    return;
  }
  for (const key of ['service.version', 'velmark.module.version', 'velmark.platform', 'os.type', 'host.arch']) {
    check(map.has(key) && textOf(map.get(key), key) !== '', `${where}: resource attribute ${key} is missing`);
  }
  if (expect.hostName) check(map.has('host.name'), `${where}: resource attribute host.name is missing`);
  if (expect.runId === undefined) {
    check(!map.has('velmark.run_id'), `${where}: a run id outside a store`);
  } else {
    check(map.has('velmark.run_id') && intOf(map.get('velmark.run_id'), 'run id') === BigInt(expect.runId),
          `${where}: the resource does not name run ${expect.runId}`);
  }
  check(scope.name === 'Velmark' && scope.version === textOf(map.get('velmark.module.version'), 'module version'),
        `${where}: the scope is not the module: ${JSON.stringify(scope)}`);
}

function statisticNumber(value) {
  if (typeof value === 'number') return value;
  return {nan: NaN, inf: Infinity, '-inf': -Infinity}[value];
}

function otlpDouble(value) {
  return typeof value === 'number' ? value : {NaN: NaN, Infinity: Infinity, '-Infinity': -Infinity}[value];
}

// Checks one OTLP/JSON file against the JSON Lines trace of the same run.
// `expect.runId`: the run id every line must carry (undefined: none).
// The requests of a file, each decoded with the official types, taken apart
// into one request per trace line: the log records in order, and the metrics
// in order. A request holds one resource and one scope and at most 512 log
// records or metrics (the five gauges of a statistic count as one line).
function unbatch(otlpText, label) {
  const logs = [];
  const metrics = [];
  lines(otlpText).forEach((text, index) => {
    const where = `${label} request ${index + 1}`;
    check(Buffer.byteLength(text) <= (1 << 20), `${where}: ${Buffer.byteLength(text)} bytes`);
    const object = decodeLine(text, where);
    const [kind, scopes, items] =
        'resourceLogs' in object ? ['resourceLogs', 'scopeLogs', 'logRecords'] : ['resourceMetrics', 'scopeMetrics', 'metrics'];
    check(object[kind].length === 1 && object[kind][0][scopes].length === 1, `${where}: not one resource and scope`);
    const resource = object[kind][0].resource;
    const scope = object[kind][0][scopes][0].scope;
    const list = object[kind][0][scopes][0][items];
    const lineCount = list.filter((m) => !(m.name || '').startsWith('velmark.session.') || m.name === 'velmark.session.count').length;
    check(list.length > 0 && lineCount <= 512, `${where}: ${list.length} ${items}`);
    stats.requests += 1;
    stats.largestRequest = Math.max(stats.largestRequest, lineCount);
    const one = (entries) => ({[kind]: [{resource, [scopes]: [{scope, [items]: entries}]}]});
    if (kind === 'resourceLogs') {
      list.forEach((record) => logs.push(one([record])));
    } else {
      for (let i = 0; i < list.length; ++i) {
        const session = list[i].name === 'velmark.session.count';
        metrics.push(one(session ? list.slice(i, i + 5) : [list[i]]));
        if (session) i += 4;
      }
    }
  });
  return {logs, metrics};
}

function checkRun(otlpText, traceText_, expect, label) {
  const trace = lines(traceText_);
  const requests = unbatch(otlpText, label);
  const lastReport = new Map();
  trace.forEach((traceText, index) => {
    const where = `${label} line ${index + 1}`;
    const traceLine = withTraceTexts(JSON.parse(traceText));
    const metrics = expectedMetrics(traceLine);
    const object = (metrics === null ? requests.logs : requests.metrics).shift();
    check(object !== undefined, `${where}: the OTLP file ends before the trace`);
    if (metrics === null) {
      check('resourceLogs' in object, `${where}: a ${traceLine.type} line should be a log record`);
      stats.logLines += 1;
      check(object.resourceLogs.length === 1 && object.resourceLogs[0].scopeLogs.length === 1 &&
                object.resourceLogs[0].scopeLogs[0].logRecords.length === 1,
            `${where}: not one log record`);
      const scopeLogs = object.resourceLogs[0].scopeLogs[0];
      checkResource(object.resourceLogs[0].resource, scopeLogs.scope, expect, where);
      const record = scopeLogs.logRecords[0];
      const log = expectedLog(traceLine);
      check(textOf(record.body, `${where} body`) === log.body, `${where}: body ${JSON.stringify(record.body)}`);
      check(record.severityNumber === log.severity, `${where}: severity ${record.severityNumber}`);
      const timePattern = expect.unknownTime ? /^0$/ : /^[1-9][0-9]*$/;
      // The observed time is the time the line was received, which is also
      // its time; the severity text would only repeat the severity number.
      check(timePattern.test(record.timeUnixNano) && record.observedTimeUnixNano === record.timeUnixNano &&
                record.severityText === undefined,
            `${where}: timestamps ${record.timeUnixNano} ${record.observedTimeUnixNano}, ${record.severityText}`);
      expectAttributes(attributeMap(record.attributes, where), [...log.attributes, ['velmark.line', BigInt(index + 1)]],
                       where);
      return;
    }
    check('resourceMetrics' in object, `${where}: an aggregate line should be metrics`);
    stats.metricLines += 1;
    check(object.resourceMetrics.length === 1 && object.resourceMetrics[0].scopeMetrics.length === 1,
          `${where}: not one scope of metrics`);
    const scopeMetrics = object.resourceMetrics[0].scopeMetrics[0];
    checkResource(object.resourceMetrics[0].resource, scopeMetrics.scope, expect, where);
    if (metrics.kind === 'statistic') {
      const names = ['count', 'min', 'max', 'mean', 'stddev'];
      check(scopeMetrics.metrics.length === names.length, `${where}: ${scopeMetrics.metrics.length} gauges`);
      const fields = {count: 'count', min: 'min', max: 'max', mean: 'average', stddev: 'stddev'};
      scopeMetrics.metrics.forEach((metric, i) => {
        check(metric.name === `velmark.session.${names[i]}` && metric.gauge && metric.gauge.dataPoints.length === 1,
              `${where}: gauge ${i} is ${metric.name}`);
        const point = metric.gauge.dataPoints[0];
        expectAttributes(attributeMap(point.attributes, where), [], `${where} ${metric.name}`);
        const expected = metrics.value[fields[names[i]]];
        if (names[i] === 'count') {
          check(point.asInt === String(expected), `${where}: count ${point.asInt}, not ${expected}`);
        } else {
          check(Object.is(otlpDouble(point.asDouble), statisticNumber(expected)),
                `${where}: ${names[i]} ${point.asDouble}, not ${expected}`);
        }
      });
      return;
    }
    check(scopeMetrics.metrics.length === 1, `${where}: ${scopeMetrics.metrics.length} metrics`);
    const metric = scopeMetrics.metrics[0];
    const described = metrics.metric;
    check(metric.name === described.name && metric.sum && metric.unit === described.unit &&
              metric.description === described.description,
          `${where}: metric ${metric.name} ${metric.unit} ${metric.description}`);
    check(metric.sum.aggregationTemporality === (described.temporality === 'delta' ? 1 : 2) &&
              metric.sum.isMonotonic === described.monotonic,
          `${where}: not a sum of the catalogue's temporality`);
    const points = metric.sum.dataPoints;
    check(points.length === metrics.counts.length, `${where}: ${points.length} points for ${metrics.counts.length}`);
    const time = points[0].timeUnixNano;
    const start = points[0].startTimeUnixNano;
    check(BigInt(start) <= BigInt(time), `${where}: the interval ends before it starts`);
    if (lastReport.has(metric.name)) {
      check(start === lastReport.get(metric.name), `${where}: the interval does not start at the previous report`);
    }
    lastReport.set(metric.name, time);
    points.forEach((point, i) => {
      const [label_, count] = metrics.counts[i];
      check(point.timeUnixNano === time && point.startTimeUnixNano === start, `${where}: points differ in time`);
      check(point.asInt === count, `${where}: ${label_} counts ${point.asInt}, the trace ${count}`);
      expectAttributes(attributeMap(point.attributes, where), [[described.pointLabel, label_], ...metrics.context],
                       `${where} point ${i}`);
    });
  });
  check(requests.logs.length === 0 && requests.metrics.length === 0,
        `${label}: ${requests.logs.length} log records and ${requests.metrics.length} metrics more than the trace has`);
}

// ---- cases ----

function runWithOtlp(tool, work, name, args) {
  const otlpPath = path.join(work, `${name}.otlp.jsonl`);
  const result = run(tool, [...args, '--format', 'jsonl', '--otlp', otlpPath]);
  return {otlp: fs.readFileSync(otlpPath), trace: result.stdout};
}

// A sysfs tree and PCI name list whose texts hold bytes that are not UTF-8:
// a Latin-1 vendor name, a driver version with stray bytes beside a valid
// two-byte character.
function prepareSysfs(work) {
  const sys = path.join(work, 'sys');
  fs.rmSync(sys, {recursive: true, force: true});
  const device = path.join(sys, 'bus', 'pci', 'devices', '0000:01:00.0');
  fs.mkdirSync(device, {recursive: true});
  fs.writeFileSync(path.join(device, 'class'), '0x030000\n');
  fs.writeFileSync(path.join(device, 'vendor'), '0xabcd\n');
  fs.writeFileSync(path.join(device, 'device'), '0x0001\n');
  fs.mkdirSync(path.join(sys, 'bus', 'pci', 'drivers', 'gxdrv'), {recursive: true});
  fs.mkdirSync(path.join(sys, 'module', 'gxdrv'), {recursive: true});
  fs.symlinkSync('../../drivers/gxdrv', path.join(device, 'driver'));
  fs.writeFileSync(path.join(sys, 'module', 'gxdrv', 'version'),
                   Buffer.concat([Buffer.from('7.1'), Buffer.from([0xff, 0xfe]), Buffer.from('-\u00e9\n')]));
  const pciIds = path.join(work, 'pci.ids');
  fs.writeFileSync(pciIds, Buffer.concat([
    Buffer.from('abcd  Soci'), Buffer.from([0xe9]), Buffer.from('t'), Buffer.from([0xe9]),
    Buffer.from(' Graphique\n\t0001  GX 100\n'),
  ]));
  return ['--sysfs-root', sys, '--pci-ids', pciIds];
}

const cases = {
  scripts(options) {
    const scripts = options.scripts.split(',');
    for (const script of scripts) {
      const name = path.basename(script, '.jsonl');
      const {otlp, trace} = runWithOtlp(options.tool, options.work, name, ['run', script]);
      checkRun(otlp, trace, {hostName: true}, name);
    }
    check(stats.metricLines > 0, 'no aggregate line was checked');
  },
  demo(options) {
    const {otlp, trace} = runWithOtlp(options.tool, options.work, 'demo', ['demo']);
    checkRun(otlp, trace, {hostName: true}, 'demo');
    check(stats.metricLines >= 3, 'the demo flushes both aggregates and reads the statistic');
  },
  probe(options) {
    const args = ['probe', '--frames', '40', ...prepareSysfs(options.work)];
    const {otlp, trace} = runWithOtlp(options.tool, options.work, 'probe', args);
    checkRun(otlp, trace, {hostName: true}, 'probe');
    check(stats.bytesValues >= 2, `only ${stats.bytesValues} texts that are not UTF-8 were checked`);
  },
  // A demo, a probe and a script run in one store; each run exported with
  // --format otlp equals its JSON Lines export line by line, and the live
  // --otlp file of the same run in everything but the times and the host
  // name (which the store does not keep); all runs at once are the runs one
  // after the other. A version 1 store exports as run 1 with unknown times.
  store(options) {
    const store = path.join(options.work, 'runs.db');
    fs.rmSync(store, {force: true});
    const live = [
      runWithOtlp(options.tool, options.work, 'store-demo', ['demo', '--store', store]),
      runWithOtlp(options.tool, options.work, 'store-probe',
                  ['probe', '--frames', '20', '--store', store, ...prepareSysfs(options.work)]),
      runWithOtlp(options.tool, options.work, 'store-script', ['run', options.scripts, '--store', store]),
    ];
    // The store keeps each line's time and the run's start: its export has
    // the times, and so the metrics' windows, of the run's --otlp file; only
    // the host name, which the store does not keep, differs.
    const withoutHost = (text) =>
        lines(text).map((line) => line.replace(/\{"key":"host\.name","value":\{"stringValue":"[^"]*"\}\},/, ''));
    let all = '';
    live.forEach((run_, index) => {
      const id = String(index + 1);
      const otlp = run(options.tool, ['export', store, '--format', 'otlp', '--run', id]).stdout;
      const trace = run(options.tool, ['export', store, '--run', id]).stdout;
      check(trace.equals(run_.trace), `run ${id}: the store's trace differs from the run's`);
      checkRun(otlp, trace, {runId: id}, `store run ${id}`);
      check(util.isDeepStrictEqual(withoutHost(otlp), withoutHost(run_.otlp)),
            `run ${id}: the export differs from the --otlp file of the run (times included)`);
      all += otlp.toString('utf8');
    });
    check(run(options.tool, ['export', store, '--format', 'otlp']).stdout.toString('utf8') === all,
          'the export of all runs is not the runs one after the other');
    check(stats.bytesValues >= 2, `only ${stats.bytesValues} texts that are not UTF-8 went through the store`);
    const missing = run(options.tool, ['export', store, '--format', 'otlp', '--run', '4'], 2);
    check(missing.stderr.toString().includes('no run 4'), `no message for a missing run: ${missing.stderr}`);
    if (fs.existsSync('/dev/full')) {
      const full = fs.openSync('/dev/full', 'w');
      const refused = childProcess.spawnSync(options.tool, ['export', store, '--format', 'otlp'],
                                             {stdio: ['ignore', full, 'pipe']});
      fs.closeSync(full);
      check(refused.status === 1 && refused.stderr.toString().includes('cannot write'),
            `an export to a full disk exited ${refused.status}: ${refused.stderr}`);
    }
    const old = path.join(options.work, 'store-v1.db');
    fs.copyFileSync(options.v1, old);
    checkRun(run(options.tool, ['export', old, '--format', 'otlp']).stdout, run(options.tool, ['export', old]).stdout,
             {runId: '1', unknownTime: true, bare: true}, 'version 1 store');
  },
  // A generated store of 2600 lines: the export comes in requests of 512
  // log records (the last one the rest), live and from the store alike, and
  // every request decodes with the official types.
  batches(options) {
    const store = path.join(options.work, 'batches.db');
    fs.rmSync(store, {force: true});
    const script = path.join(options.work, 'resets.jsonl');
    fs.writeFileSync(script,
                     '{"call":"LogTDREvent","args":{"errorCode":-5,"errorDescription":"driver stopped"}}\n'.repeat(1300));
    const live = runWithOtlp(options.tool, options.work, 'batches', ['run', script, '--store', store]);
    const otlp = run(options.tool, ['export', store, '--format', 'otlp']).stdout;
    const trace = run(options.tool, ['export', store]).stdout;
    for (const [text, label] of [[live.otlp, 'live'], [otlp, 'store']]) {
      stats.requests = 0;
      stats.largestRequest = 0;
      checkRun(text, trace, label === 'live' ? {hostName: true, runId: '1'} : {runId: '1'}, label);
      check(stats.requests === 6 && stats.largestRequest === 512,
            `${label}: ${stats.requests} requests of at most ${stats.largestRequest} records, not 6 of 512`);
    }
    console.log(`check_otlp batches: the export is ${(otlp.length / trace.length).toFixed(2)} times the trace ` +
                `(${otlp.length} bytes for ${trace.length})`);
  },
  errors(options) {
    const session = path.join(options.work, 'one-line.jsonl');
    fs.writeFileSync(session, '{"call":"LogPhysicalDevices"}\n');
    const missing = path.join(options.work, 'no-such-directory', 'out.jsonl');
    const refused = run(options.tool, ['run', session, '--otlp', missing], 2);
    check(refused.stderr.toString().includes(missing), `no message names ${missing}: ${refused.stderr}`);
    if (fs.existsSync('/dev/full')) {
      const full = run(options.tool, ['run', session, '--otlp', '/dev/full'], 1);
      check(full.stderr.toString().includes('/dev/full'), `no message names /dev/full: ${full.stderr}`);
    }
  },
};

function main() {
  try {
  const options = parseArguments(process.argv.slice(2));
  check(options.tool && options.work && cases[options.case], 'usage: --tool T --work DIR --case CASE');
  fs.mkdirSync(options.work, {recursive: true});
  cases[options.case](options);
  console.log(`check_otlp ${options.case}: ${stats.logLines} log lines and ${stats.metricLines} metric lines match ` +
              `the trace (${stats.bytesValues} texts that are not UTF-8)`);
} catch (error) {
  if (!(error instanceof CheckError)) throw error;
  console.error(`check_otlp: ${error.message}`);
  process.exit(1);
}
}

if (require.main === module) main();
module.exports = {checkRun, CheckError};
