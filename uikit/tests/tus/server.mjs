// The independent TUS 1.0.0 server of libuikit's uploader test: @tus/server
// over @tus/file-store, on 127.0.0.1 only.
//
//   node server.mjs --dir STORE [--port PORT] [--max-size BYTES]
//
// prints "listening PORT" on standard output once it accepts connections
// (PORT 0, the default, takes a free port) and serves uploads under /files,
// each stored as STORE/<id> with its description in STORE/<id>.json. A
// server started again on the same STORE and PORT carries on with the
// uploads it holds. It runs until it is ended by a signal.
import { Server } from '@tus/server'
import { FileStore } from '@tus/file-store'
import http from 'node:http'
import { parseArgs } from 'node:util'

const { values } = parseArgs({
  options: {
    dir: { type: 'string' },
    port: { type: 'string', default: '0' },
    'max-size': { type: 'string' },
  },
})
if (!values.dir) {
  console.error('usage: node server.mjs --dir STORE [--port PORT] [--max-size BYTES]')
  process.exit(2)
}
const port = Number(values.port)
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`bad port ${values.port}`)
  process.exit(2)
}

const maxSize = values['max-size'] === undefined ? undefined : Number(values['max-size'])
if (maxSize !== undefined && !(Number.isInteger(maxSize) && maxSize > 0)) {
  console.error(`bad size ${values['max-size']}`)
  process.exit(2)
}
const tus = new Server({
  path: '/files',
  datastore: new FileStore({ directory: values.dir }),
  ...(maxSize === undefined ? {} : { maxSize }),
})
const server = http.createServer((req, res) => {
  tus.handle(req, res).catch((error) => {
    console.error(`request failed: ${error?.message ?? error}`)
    if (!res.headersSent) {
      res.statusCode = 500
      res.end()
    } else {
      res.destroy()
    }
  })
})
server.on('error', (error) => {
  console.error(`server error: ${error.message}`)
  process.exit(1)
})
server.listen(port, '127.0.0.1', () => {
  console.log(`listening ${server.address().port}`)
})
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.close()
    server.closeAllConnections()
    process.exit(0)
  })
}
