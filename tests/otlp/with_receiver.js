'use strict';
// Runs a test program beside the scripted receiver of receiver.js:
//
//   node with_receiver.js --work DIR -- PROGRAM [ARGUMENT...]
//
// It makes a CA and, signed by it, a certificate for 127.0.0.1 and one for
// another host name (with openssl), plus a second CA that signed neither;
// starts the receiver on 127.0.0.1 (plain, TLS with the good certificate, TLS
// with the wrong name) and runs PROGRAM with
//   VELMARK_OTLP_RECEIVER        http://127.0.0.1:PORT (also the control URL)
//   VELMARK_OTLP_TLS_RECEIVER    https://127.0.0.1:PORT, certificate for 127.0.0.1
//   VELMARK_OTLP_TLS_WRONG_NAME  https://127.0.0.1:PORT, certificate for wrong.example.net
//   VELMARK_OTLP_TLS_CA          the CA file that signed both
//   VELMARK_OTLP_TLS_OTHER_CA    a CA file that signed neither
// and exits with the program's status.

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const {startReceiver} = require('./receiver');

function openssl(args, cwd) {
  const result = childProcess.spawnSync('openssl', args, {cwd, encoding: 'utf8'});
  if (result.error !== undefined || result.status !== 0) {
    throw new Error(`openssl ${args.join(' ')} failed: ${result.error || result.stderr}`);
  }
}

function makeCertificates(work) {
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(work, {recursive: true});
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  for (const ca of ['ca', 'other-ca']) {
    openssl(['req', '-x509', ...key, '-keyout', `${ca}.key`, '-out', `${ca}.pem`, '-days', '2', '-subj',
             `/CN=velmark test ${ca}`, '-addext', 'basicConstraints=critical,CA:TRUE', '-addext',
             'keyUsage=critical,keyCertSign,cRLSign'], work);
  }
  for (const [name, altName] of [['good', 'IP:127.0.0.1'], ['wrong', 'DNS:wrong.example.net']]) {
    openssl(['req', ...key, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`], work);
    fs.writeFileSync(path.join(work, `${name}.ext`), `subjectAltName=${altName}\nbasicConstraints=CA:FALSE\n`);
    openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out',
             `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`], work);
  }
  const read = (file) => fs.readFileSync(path.join(work, file));
  return [{key: read('good.key'), cert: read('good.pem')}, {key: read('wrong.key'), cert: read('wrong.pem')}];
}

async function main() {
  const argv = process.argv.slice(2);
  const split = argv.indexOf('--');
  if (split < 0 || argv[0] !== '--work' || split + 1 >= argv.length) {
    console.error('usage: node with_receiver.js --work DIR -- PROGRAM [ARGUMENT...]');
    process.exit(2);
  }
  const work = path.resolve(argv[1]);
  const command = argv.slice(split + 1);
  const tls = makeCertificates(work);
  const receiver = await startReceiver(tls);
  const env = Object.assign({}, process.env, {
    VELMARK_OTLP_RECEIVER: receiver.urls[0],
    VELMARK_OTLP_TLS_RECEIVER: receiver.urls[1],
    VELMARK_OTLP_TLS_WRONG_NAME: receiver.urls[2],
    VELMARK_OTLP_TLS_CA: path.join(work, 'ca.pem'),
    VELMARK_OTLP_TLS_OTHER_CA: path.join(work, 'other-ca.pem'),
  });
  const child = childProcess.spawn(command[0], command.slice(1), {env, stdio: 'inherit'});
  child.on('exit', async (code, signal) => {
    await receiver.close();
    if (signal !== null) {
      console.error(`with_receiver: ${command[0]} ended by ${signal}`);
      process.exit(1);
    }
    process.exit(code);
  });
  child.on('error', async (error) => {
    console.error(`with_receiver: cannot run ${command[0]}: ${error.message}`);
    await receiver.close();
    process.exit(1);
  });
}

if (require.main === module) main();
