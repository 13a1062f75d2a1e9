// Real file systems for the end-to-end scenarios that need a drive of their own: a small ext4
// image on a loop device, mounted where a scenario says (under /media for a card the desktop
// would show, or inside the scenario's folder for a tiny library drive). Needs root.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();

// Why these scenarios cannot run here, or null when they can.
export function cannotMount() {
  if (process.getuid?.() !== 0) return 'mounting a drive needs root';
  if (!fs.existsSync('/dev/loop-control')) return 'no loop devices';
  for (const tool of ['losetup', 'mkfs.ext4', 'mount', 'umount']) {
    try {
      run('sh', ['-c', `command -v ${tool}`]);
    } catch {
      return `${tool} is missing`;
    }
  }
  return null;
}

// An ext4 drive of `mib` MiB labelled `label`, its image in a folder of its own (so that the
// scenario's folder can be removed whatever is mounted). No journal and no blocks kept for root,
// so that nearly all of its room takes files. `mount(dir)` and `unmount()` can be called again
// and again; when the test ends the drive is unmounted, detached and its image removed.
export function makeDrive(t, label, mib) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `pictavor-e2e-drive-${label}-`));
  const image = path.join(home, `${label}.img`);
  fs.writeFileSync(image, '');
  fs.truncateSync(image, mib * 1024 * 1024);
  run('mkfs.ext4', ['-q', '-F', '-m', '0', '-O', '^has_journal', '-L', label, image]);
  const device = run('losetup', ['-f', '--show', image]);
  let mountedAt = null;
  const drive = {
    device,
    // A folder of the drive's own, outside the scenario's folder, to mount it in.
    home,
    mount(dir) {
      fs.mkdirSync(dir, { recursive: true });
      run('mount', [device, dir]);
      mountedAt = dir;
    },
    unmount() {
      if (mountedAt === null) return;
      run('umount', [mountedAt]);
      mountedAt = null;
    },
  };
  t.after(() => {
    if (mountedAt !== null) {
      try {
        run('umount', [mountedAt]);
      } catch {
        // Still held by a process that is ending: detach it once nothing holds it.
        run('umount', ['-l', mountedAt]);
      }
    }
    try {
      run('losetup', ['-d', device]);
    } catch {
      // Already detached.
    }
    fs.rmSync(home, { recursive: true, force: true });
  });
  return drive;
}
