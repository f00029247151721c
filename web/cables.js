// The cables as the browser reaches them: the SilverLink through WebUSB,
// the gray cable through Web Serial. Each only moves bytes, and every
// number it needs (ids, endpoints, the line's settings, the cable's
// power-up, how long stale bytes are read) comes from the module's
// table, as korbolink's cables take them.

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A write that the cable has not taken within its bound has failed.
function bounded(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not take the bytes within ${ms / 1000} s`)), ms);
  })]).finally(() => clearTimeout(timer));
}

// What came within ms, or null.
async function readWithin(cable, ms) {
  return Promise.race([cable.read(), pause(ms).then(() => null)]);
}

// What an interrupted transfer left in the cable belongs to no transfer
// of ours.
async function dropStale(cable, c) {
  for (let i = 0; i < c.staleReads; ++i) {
    const got = await readWithin(cable, c.staleWaitMs).catch(() => null);
    if (got === null || got.length === 0) return;
  }
}

export async function openUsb(c) {
  const device = await navigator.usb.requestDevice({ filters: [{ vendorId: c.vendor, productId: c.product }] });
  await device.open();
  try {
    // Set again even when it is: a light reset that clears halts and
    // data toggles.
    await device.selectConfiguration(c.configuration);
    await device.claimInterface(c.interfaceNumber);
    await device.clearHalt('out', c.outEndpoint);
    await device.clearHalt('in', c.inEndpoint);
  } catch (error) {
    await device.close().catch(() => {});
    throw error;
  }
  let pending = null;
  const cable = {
    gone: false,
    write: async (bytes, ms) => {
      let sent = await bounded(device.transferOut(c.outEndpoint, bytes), ms, 'The SilverLink');
      if (sent.status === 'stall') {
        await device.clearHalt('out', c.outEndpoint);
        sent = await bounded(device.transferOut(c.outEndpoint, bytes), ms, 'The SilverLink');
      }
      if (sent.status !== 'ok') throw new Error(sent.status);
    },
    // A stalled pipe is cleared and the transfer goes on; babble is a
    // cable that fails.
    read: () => (pending ??= device.transferIn(c.inEndpoint, c.packet).then(async (got) => {
      pending = null;
      if (got.status === 'stall') {
        await device.clearHalt('in', c.inEndpoint);
        return new Uint8Array(0);
      }
      if (got.status !== 'ok') throw new Error(got.status);
      return new Uint8Array(got.data.buffer, got.data.byteOffset, got.data.byteLength);
    }, (error) => { pending = null; throw error; })),
    close: async () => {
      navigator.usb.removeEventListener('disconnect', onDisconnect);
      await device.close().catch(() => {});
    },
  };
  function onDisconnect(event) { if (event.device === device) cable.gone = true; }
  navigator.usb.addEventListener('disconnect', onDisconnect);
  await dropStale(cable, c);
  return cable;
}

// Errors a serial line reports and goes on after: the readable stream is
// taken again.
const lineErrors = ['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError'];

export async function openSerial(c) {
  const port = await navigator.serial.requestPort();
  await port.open({ baudRate: c.baud, dataBits: c.dataBits, parity: c.parity, stopBits: c.stopBits, flowControl: c.flowControl });
  // The gray cable draws its power from DTR and RTS.
  await port.setSignals?.({ dataTerminalReady: true, requestToSend: true }).catch(() => {});
  await pause(c.powerUpMs);
  const writer = port.writable.getWriter();
  let reader = port.readable.getReader();
  let pending = null;
  const cable = {
    gone: false,
    write: (bytes, ms) => bounded(writer.write(bytes), ms, 'The serial port'),
    read: () => (pending ??= reader.read().then(({ value, done }) => {
      pending = null;
      if (done) throw new Error('the port closed');
      return value;
    }, (error) => {
      pending = null;
      if (!lineErrors.includes(error?.name) || !port.readable) throw error;
      reader.releaseLock();
      reader = port.readable.getReader();
      return new Uint8Array(0);
    })),
    close: async () => {
      port.removeEventListener('disconnect', onDisconnect);
      await reader.cancel().catch(() => {});
      reader.releaseLock();
      await writer.abort().catch(() => {});
      writer.releaseLock();
      await port.close().catch(() => {});
    },
  };
  function onDisconnect() { cable.gone = true; }
  port.addEventListener('disconnect', onDisconnect);
  await dropStale(cable, c);
  return cable;
}

// Why a cable could not be opened, and what to do; null when the user
// closed the device chooser, which is no error.
export function openingProblem(error, usb) {
  const name = error?.name;
  if (name === 'NotFoundError' || name === 'AbortError') return null;
  if (name === 'SecurityError' || name === 'NotAllowedError') {
    return `The browser did not let the page use the ${usb ? 'SilverLink' : 'serial port'} (${error.message}): allow it when the browser asks, and check this site's permissions in the browser's settings.`;
  }
  if (usb) {
    return 'The SilverLink could not be opened: another driver holds it. On Windows give it the WinUSB driver (Zadig installs it; TI\'s own software then needs its driver back); on Linux install the udev rule that comes with korbolink, then plug the cable in again.';
  }
  return `The serial port could not be opened (${error?.message ?? error}): is another program using it?`;
}
