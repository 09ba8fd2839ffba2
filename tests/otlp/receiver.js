'use strict';
// A scripted OTLP/HTTP receiver on 127.0.0.1 for the exporter's tests. Every
// request to /v1/logs or /v1/metrics is decoded with the OTLP protobuf
// definitions generated from the official .proto files (npm package
// @opentelemetry/otlp-transformer, as tests/otlp/check_otlp.js uses them), in
// the encoding its Content-Type names, after gunzip when it is gzip-encoded,
// and kept in the JSON form (64-bit integers as strings, enumerations as
// numbers, bytes as base64).
//
// Each request is answered by the next scripted answer for its path, or 200:
//   {status: 503, retryAfter: '1'}             an error, with Retry-After
//   {status: 200, rejected: 2, message: 'm'}   a partial success
//   {reset: true}                              the connection dropped, no answer
//   {hold: true}                               no answer until released
// A 2xx answer is in the request's encoding. Configured, the receiver takes
// `delayMs` before each answer (as a Collector over a real network does) and
// refuses a body of more than `maxBodyBytes` (as received, before gunzip)
// with 413, as a Collector's request-body limit does. It can also listen
// for TLS with a given key and certificate; all listeners share one state.
//
// Control, by POST to the plain listener (JSON bodies and answers):
//   /control/script   {path: '/v1/logs', answers: [...]}   appends answers
//   /control/configure {delayMs, maxBodyBytes}             (0: no delay, no limit)
//   /control/received                                     {logs, metrics, requests, held}
//   /control/release                                      answers held requests with 200
//   /control/clear                                        forgets everything, configuration too

const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const zlib = require('zlib');

const generated = path.join(__dirname, 'node', 'node_modules', '@opentelemetry', 'otlp-transformer', 'build', 'src',
                            'generated', 'root.js');
const proto = require(generated).opentelemetry.proto;
const types = {
  '/v1/logs': {
    request: proto.collector.logs.v1.ExportLogsServiceRequest,
    response: proto.collector.logs.v1.ExportLogsServiceResponse,
    rejectedField: 'rejectedLogRecords',
    kind: 'logs',
  },
  '/v1/metrics': {
    request: proto.collector.metrics.v1.ExportMetricsServiceRequest,
    response: proto.collector.metrics.v1.ExportMetricsServiceResponse,
    rejectedField: 'rejectedDataPoints',
    kind: 'metrics',
  },
};
const jsonForm = {longs: String, enums: Number, bytes: String, json: true};

function newState() {
  return {logs: [], metrics: [], requests: [], scripts: {}, held: [], delayMs: 0, maxBodyBytes: 0};
}

function decode(type, contentType, body) {
  if (contentType.startsWith('application/x-protobuf')) return type.toObject(type.decode(body), jsonForm);
  if (contentType.startsWith('application/json')) {
    const object = JSON.parse(body.toString('utf8'));
    const message = type.fromObject(object);
    const problem = type.verify(message);
    if (problem !== null) throw new Error(`does not verify: ${problem}`);
    return type.toObject(message, jsonForm);
  }
  throw new Error(`unknown content type ${contentType}`);
}

function answer(response, type, contentType, step) {
  const status = step.status === undefined ? 200 : step.status;
  const headers = {};
  if (step.retryAfter !== undefined) headers['Retry-After'] = step.retryAfter;
  let body = Buffer.alloc(0);
  if (status >= 200 && status < 300) {
    const object = {};
    if (step.rejected !== undefined || step.message !== undefined) {
      object.partialSuccess = {[type.rejectedField]: String(step.rejected || 0), errorMessage: step.message || ''};
    }
    if (contentType.startsWith('application/json')) {
      headers['Content-Type'] = 'application/json';
      body = Buffer.from(JSON.stringify(object));
    } else {
      headers['Content-Type'] = 'application/x-protobuf';
      body = Buffer.from(type.response.encode(type.response.fromObject(object)).finish());
    }
  }
  response.writeHead(status, headers);
  response.end(body);
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function handler(state) {
  return async (request, response) => {
    let body;
    try {
      body = await readBody(request);
    } catch (error) {
      return;
    }
    const url = request.url.split('?')[0];
    if (url.startsWith('/control/')) return control(state, url, body, response);
    const type = types[url];
    const contentType = request.headers['content-type'] || '';
    const record = {
      path: url,
      bytes: body.length,
      contentType,
      contentEncoding: request.headers['content-encoding'] || '',
      headers: Object.fromEntries(Object.entries(request.headers).filter(([key]) => key.startsWith('x-'))),
      answer: null,
      error: null,
    };
    state.requests.push(record);
    if (type === undefined || request.method !== 'POST') {
      record.answer = 404;
      response.writeHead(404);
      response.end();
      return;
    }
    if (state.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, state.delayMs));
    if (state.maxBodyBytes > 0 && body.length > state.maxBodyBytes) {
      record.answer = 413;
      response.writeHead(413);
      response.end();
      return;
    }
    const script = state.scripts[url] || [];
    const step = script.length > 0 ? script.shift() : {};
    if (step.reset) {
      record.answer = 'reset';
      request.socket.destroy();
      return;
    }
    let decoded;
    try {
      const raw = record.contentEncoding === 'gzip' ? zlib.gunzipSync(body) : body;
      decoded = decode(type.request, contentType, raw);
    } catch (error) {
      record.error = error.message;
      record.answer = 400;
      response.writeHead(400);
      response.end();
      return;
    }
    const status = step.status === undefined ? 200 : step.status;
    record.answer = step.hold ? 'held' : status;
    // Only what a 2xx answer accepted counts as received.
    const accept = () => state[type.kind].push(decoded);
    if (step.hold) {
      state.held.push(() => {
        accept();
        record.answer = 200;
        answer(response, type, contentType, {});
      });
      return;
    }
    if (status >= 200 && status < 300) accept();
    answer(response, type, contentType, step);
  };
}

function control(state, url, body, response) {
  let input = {};
  if (body.length > 0) input = JSON.parse(body.toString('utf8'));
  let output = {};
  if (url === '/control/script') {
    state.scripts[input.path] = (state.scripts[input.path] || []).concat(input.answers);
  } else if (url === '/control/configure') {
    state.delayMs = input.delayMs || 0;
    state.maxBodyBytes = input.maxBodyBytes || 0;
  } else if (url === '/control/received') {
    output = {logs: state.logs, metrics: state.metrics, requests: state.requests, held: state.held.length};
  } else if (url === '/control/release') {
    const held = state.held;
    state.held = [];
    held.forEach((release) => release());
  } else if (url === '/control/clear') {
    const held = state.held;
    Object.assign(state, newState());
    held.forEach((release) => release());
  } else {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, {'Content-Type': 'application/json'});
  response.end(JSON.stringify(output));
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Starts a plain listener and, for each entry of `tls` ({key, cert} PEM
// texts), a TLS one, all on one state. Answers {state, urls, close}.
async function startReceiver(tls = []) {
  const state = newState();
  const servers = [http.createServer(handler(state))];
  for (const credentials of tls) servers.push(https.createServer(credentials, handler(state)));
  const urls = [];
  for (const [index, server] of servers.entries()) {
    const port = await listen(server);
    urls.push(`${index === 0 ? 'http' : 'https'}://127.0.0.1:${port}`);
  }
  const close = () => Promise.all(servers.map((server) => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  })));
  return {state, urls, close};
}

module.exports = {startReceiver, jsonForm, proto};
