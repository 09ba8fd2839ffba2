'use strict';
// The outbox across processes, with the processes of outbox_process.cpp:
//
//   node check_outbox.js --program OUTBOX_PROCESS --work DIR [--emulator LAUNCHER]
//
// (LAUNCHER runs the program, as Wine does a Windows build's.) Each process
// that is killed ends itself as kill -9 does, at a point it is told, so that
// where it stops is known and nothing waits on time:
// - killed while writing a request (before its rename, after it, after the
//   directory was flushed): the next process finds every request that was
//   committed, each whole, never the one written in part, which stays a
//   temporary file;
// - killed between sending a request and removing it: the next process sends
//   that one again (at least once), and nothing else twice;
// - a claim holds its request against another process, and a process killed
//   while it holds one lets it go;
// - two processes emptying one outbox at once send each request once.

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

class CheckError extends Error {}
function check(condition, message) {
  if (!condition) throw new CheckError(message);
}

let program = '';
let emulator = '';

function start(args) {
  const command = emulator !== '' ? [emulator, program, ...args] : [program, ...args];
  const child = childProcess.spawn(command[0], command.slice(1), {stdio: ['pipe', 'pipe', 'pipe']});
  const result = {child, stdout: '', stderr: ''};
  child.stdout.on('data', (chunk) => result.stdout += chunk);
  child.stderr.on('data', (chunk) => result.stderr += chunk);
  result.exited = new Promise((resolve) => child.on('exit', (status, signal) => {
    result.status = status;
    result.signal = signal;
    result.lines = result.stdout.split('\n').map((line) => line.replace(/\r$/, '')).filter((line) => line !== '');
    resolve(result);
  }));
  return result;
}

// A killed process: by SIGKILL, or by TerminateProcess with 137 under Wine.
function killed(result) {
  return result.signal === 'SIGKILL' || result.status === 137;
}

async function run(args, expect) {
  const result = await start(args).exited;
  const what = `outbox_process ${args.join(' ')}`;
  if (expect === 'killed') {
    check(killed(result), `${what} was not killed (status ${result.status}, ${result.signal}):\n${result.stderr}`);
  } else {
    check(result.status === 0, `${what} exited ${result.status} (${result.signal}):\n${result.stderr}`);
  }
  return result.lines;
}

// The words after `prefix` on the lines that begin with it.
function after(lines, prefix) {
  return lines.filter((line) => line.startsWith(prefix)).map((line) => line.slice(prefix.length));
}

function requests(from, to) {
  const out = [];
  for (let i = from; i <= to; ++i) out.push(`request ${i}`);
  return out;
}

function same(got, expected, what) {
  const shown = (list) => JSON.stringify(list.length > 12 ? list.slice(0, 12).concat(['...']) : list);
  const first = got.findIndex((item, i) => item !== expected[i]);
  check(JSON.stringify(got) === JSON.stringify(expected),
        `${what}: ${got.length} items, ${expected.length} expected, the first difference at ${first}:\n  got:      ` +
            `${shown(got.slice(Math.max(first, 0)))}\n  expected: ${shown(expected.slice(Math.max(first, 0)))}`);
}

let cases = 0;
function fresh(work) {
  const directory = path.join(work, `outbox-${++cases}`);
  fs.mkdirSync(directory, {recursive: true});
  return directory;
}

async function killedWhileWriting(work) {
  for (const [step, listed] of [['written', 2], ['renamed', 3], ['committed', 3]]) {
    const outbox = fresh(work);
    const committed = after(await run(['keep', outbox, '5', step, '3'], 'killed'), 'committed ');
    same(committed, ['1', '2'], `killed at "${step}" of the third: what it said it committed`);
    const lines = await run(['list', outbox], 'ok');
    // The third is whole once it has its name; before that it is nowhere.
    same(after(lines, 'whole '), requests(1, listed), `after a kill at "${step}" of the third`);
    same(after(lines, 'left alone '), ['0'], `after a kill at "${step}": files left alone`);
    const temporary = fs.readdirSync(outbox).filter((name) => name.endsWith('.tmp'));
    check(temporary.length === (step === 'written' ? 1 : 0), `after a kill at "${step}": temporary files ${temporary}`);
  }
}

async function killedBetweenSendingAndRemoving(work) {
  const outbox = fresh(work);
  await run(['keep', outbox, '4'], 'ok');
  const first = after(await run(['drain', outbox, '2'], 'killed'), 'sent ');
  const second = after(await run(['drain', outbox], 'ok'), 'sent ');
  same(first, requests(1, 2), 'sent before the kill');
  same(second, requests(2, 4), 'sent after it: the one not yet removed again, then the rest');
}

async function aClaimHoldsAgainstAnotherProcess(work) {
  const outbox = fresh(work);
  await run(['keep', outbox, '20'], 'ok');
  const holder = start(['hold', outbox]);
  // Until it says it holds the oldest.
  await new Promise((resolve, reject) => {
    const look = () => {
      if (holder.stdout.includes('holding')) return resolve();
      if (holder.status !== undefined) return reject(new CheckError(`hold ended early:\n${holder.stderr}`));
      setTimeout(look, 10);
    };
    look();
  });
  same(after(holder.stdout.split('\n').map((line) => line.replace(/\r$/, '')), 'holding '), ['request 1'],
       'the holder holds');
  const others = after(await run(['drain', outbox], 'ok'), 'sent ');
  same(others, requests(2, 20), 'another process sends all but the one held');
  holder.child.stdin.end('go\n');
  check(killed(await holder.exited), 'the holder was not killed');
  same(after(await run(['drain', outbox], 'ok'), 'sent '), ['request 1'], 'let go by the killed holder');
  same(fs.readdirSync(outbox), [], 'the outbox is empty');
}

async function twoProcessesAtOnce(work) {
  const outbox = fresh(work);
  await run(['keep', outbox, '300'], 'ok');
  const results = await Promise.all([start(['drain', outbox]).exited, start(['drain', outbox]).exited]);
  for (const result of results) check(result.status === 0, `a drain exited ${result.status}:\n${result.stderr}`);
  const sent = results.flatMap((result) => after(result.lines, 'sent '));
  same(sent.slice().sort(), requests(1, 300).sort(), 'what two processes sent together, each once');
  console.log(`check_outbox: two processes at once sent ${after(results[0].lines, 'sent ').length} and ` +
              `${after(results[1].lines, 'sent ').length} of 300 requests, none twice`);
}

async function main() {
  const options = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, '')] = argv[i + 1];
  program = options.program;
  emulator = options.emulator || '';
  const work = path.resolve(options.work);
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(work, {recursive: true});
  await killedWhileWriting(work);
  await killedBetweenSendingAndRemoving(work);
  await aClaimHoldsAgainstAnotherProcess(work);
  await twoProcessesAtOnce(work);
  console.log('check_outbox: all cases passed');
}

main().catch((error) => {
  console.error(error instanceof CheckError ? `check_outbox: ${error.message}` : error);
  process.exit(1);
});
